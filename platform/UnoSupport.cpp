#include "UnoSupport.h"

#include <cstdlib>
#include <utility>

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

namespace platform::office {

using css::uno::Reference;

Reference<css::uno::XComponentContext> LocalContext()
{
    static const Reference<css::uno::XComponentContext> context = [] {
        // The URE finds its type and service files through URE_BOOTSTRAP. Set as a bootstrap
        // variable, not in the environment: other threads may read the environment meanwhile.
        if (!std::getenv("URE_BOOTSTRAP"))
            rtl::Bootstrap::set(
                rtl::OUString("URE_BOOTSTRAP"),
                rtl::OUString("vnd.sun.star.pathname:" VANTORIN_LIBREOFFICE_PROGRAM_DIR "/fundamentalrc"));
        try {
            return cppu::defaultBootstrap_InitialComponentContext();
        } catch (const css::uno::Exception&) {
            return Reference<css::uno::XComponentContext>();
        }
    }();
    return context;
}

OfficeBridge::OfficeBridge(Reference<css::bridge::XBridge> bridge, Reference<css::uno::XComponentContext> context)
    : m_bridge(std::move(bridge))
    , m_context(std::move(context))
{}

std::unique_ptr<OfficeBridge> OfficeBridge::Connect(const std::string& pipeName)
{
    const Reference<css::uno::XComponentContext> local = LocalContext();
    if (!local.is())
        return nullptr;
    Reference<css::bridge::XBridge> bridge;
    try {
        const Reference<css::connection::XConnection> connection = css::connection::Connector::create(local)->connect(
            "pipe,name=" + rtl::OUString::createFromAscii(pipeName.c_str()));
        // An anonymous bridge: each connection gets one of its own.
        bridge = css::bridge::BridgeFactory::create(local)->createBridge(rtl::OUString(), "urp", connection, nullptr);
        Reference<css::uno::XComponentContext> remote(bridge->getInstance("StarOffice.ComponentContext"),
                                                      css::uno::UNO_QUERY_THROW);
        return std::unique_ptr<OfficeBridge>(new OfficeBridge(bridge, remote));
    } catch (const css::uno::Exception&) { // NoConnectException while the office is not listening yet
    }
    if (bridge.is()) {
        try {
            Reference<css::lang::XComponent>(bridge, css::uno::UNO_QUERY_THROW)->dispose();
        } catch (const css::uno::Exception&) {
        }
    }
    return nullptr;
}

OfficeBridge::~OfficeBridge()
{
    try {
        m_context.clear();
        Reference<css::lang::XComponent> component(m_bridge, css::uno::UNO_QUERY);
        if (component.is())
            component->dispose();
    } catch (const css::uno::Exception&) { // the office may already be gone
    }
}

} // namespace platform::office
