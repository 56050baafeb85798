#include "tools/fephost/protocol_module.h"

#include <dlfcn.h>

CreateProtocolFunction LoadProtocolModule(const std::string& path, std::string& error) {
    // A name without a slash would make dlopen search the library path; the host loads the
    // file it was given.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return nullptr;
    }
    dlerror();
    void* factory = dlsym(module, "CreateProtocol");
    if (factory == nullptr) {
        error = path + " exports no CreateProtocol";
        dlclose(module);
        return nullptr;
    }
    return reinterpret_cast<CreateProtocolFunction>(factory);
}
