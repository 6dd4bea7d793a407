// A plugin of the sample application, packed in a subdirectory beside it.
extern "C" __declspec(dllexport) const wchar_t* __stdcall greet() {
    return L"hello from the greeter plugin";
}
