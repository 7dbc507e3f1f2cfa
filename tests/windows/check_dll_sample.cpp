// A DLL the module check must refuse: a second, decorated export next to
// PlugInMain, and an import from a DLL that is not the system's.
extern "C" __declspec(dllimport) int qm_check_dep_value();

extern "C" __declspec(dllexport) int PlugInMain() { return qm_check_dep_value(); }
extern "C" __declspec(dllexport) int __stdcall Extra(int v) { return v + 1; }
