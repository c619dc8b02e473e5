// Placeholder until the wizard's forms land; removed by then.
namespace wizard { int placeholder() { return 0; } }
