#pragma once

// What the office module needs of UNO itself: this process's own component context, the urp
// bridge to one office, and texts. Inside the office module only.

#include <memory>
#include <string>

#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <rtl/ustring.hxx>

namespace platform::office {

// The component context of the URE the module links, bootstrapped on first use and kept to the
// end of the process; empty when the URE cannot be bootstrapped.
css::uno::Reference<css::uno::XComponentContext> LocalContext();

inline rtl::OUString ToOUString(const std::u16string& text)
{
    return rtl::OUString(reinterpret_cast<const sal_Unicode*>(text.data()), static_cast<sal_Int32>(text.size()));
}

// A urp bridge to the office that accepts on a pipe, and the office's component context. The
// destructor disposes the bridge, so its threads end and the office sees the connection close.
class OfficeBridge
{
public:
    // One connect attempt: null while no office accepts on the pipe (or the URE is missing).
    static std::unique_ptr<OfficeBridge> Connect(const std::string& pipeName);

    ~OfficeBridge();
    OfficeBridge(const OfficeBridge&) = delete;
    OfficeBridge& operator=(const OfficeBridge&) = delete;

    const css::uno::Reference<css::uno::XComponentContext>& context() const { return m_context; }

private:
    OfficeBridge(css::uno::Reference<css::bridge::XBridge> bridge,
                 css::uno::Reference<css::uno::XComponentContext> context);

    css::uno::Reference<css::bridge::XBridge> m_bridge;
    css::uno::Reference<css::uno::XComponentContext> m_context;
};

} // namespace platform::office
