// The non-system DLL the refused sample imports from.
extern "C" __declspec(dllexport) int qm_check_dep_value() { return 7; }
