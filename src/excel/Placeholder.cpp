// Placeholder until the automation layer lands; removed by then.
namespace excel { int placeholder() { return 0; } }
