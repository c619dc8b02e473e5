// Placeholder until the widgets land; removed by then.
namespace widgets { int placeholder() { return 0; } }
