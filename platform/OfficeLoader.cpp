#include "OfficeLayer.h"

#include <dlfcn.h>
#include <string>

#include <QCoreApplication>

namespace platform::office {

namespace {

// Beside the program, where the build puts it; the tests, built elsewhere, find it where it was built.
Layer* LoadFrom(const std::string& path)
{
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return nullptr;
    using Entry = Layer* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(module, "vantorin_office_layer"));
    if (!entry) {
        dlclose(module); // not the office module: nothing of it was run
        return nullptr;
    }
    return entry();
}

} // namespace

Layer* LoadOfficeLayer()
{
    static Layer* const layer = [] {
        const char* const name = "/" VANTORIN_OFFICE_MODULE_NAME;
        if (QCoreApplication::instance()) {
            if (Layer* found = LoadFrom(QCoreApplication::applicationDirPath().toStdString() + name))
                return found;
        }
        return LoadFrom(VANTORIN_OFFICE_MODULE_BUILT);
    }();
    return layer;
}

} // namespace platform::office
