#include <dlfcn.h>

#include "kvHost.h"

namespace Halden::StandIn {

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string* error) {
    // Local binding: two plug-ins (or two copies of one) must not resolve to each
    // other's symbols.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        if (error) *error = dlerror();
        return nullptr;
    }
    void* sym = dlsym(lib, PF_ENTRY_POINT_NAME);
    if (!sym) {
        if (error) *error = "no entry point \"" PF_ENTRY_POINT_NAME "\" in " + path;
        dlclose(lib);
        return nullptr;
    }
    std::unique_ptr<Plugin> p(new Plugin);
    p->library_ = lib;
    p->entry_ = reinterpret_cast<PF_EntryFunc>(sym);
    p->path_ = path;
    return p;
}

Plugin::~Plugin() {
    if (library_) dlclose(library_);
}

}  // namespace Halden::StandIn
