// Placeholder until the module is built.
namespace qdrc {}
