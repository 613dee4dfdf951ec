/*
 * Reaches the libnice agent behind a webrtcbin, reads its selected candidate pair and limits its
 * local addresses.
 */
#include "rtc/gst/ice_agent.h"

#include <agent.h>

namespace orvanta::rtc::gst {

NiceAgentRef niceAgentOf(GstElement* webrtc) {
    GObject* iceAgent = nullptr;
    g_object_get(webrtc, "ice-agent", &iceAgent, nullptr);
    if (!iceAgent) return nullptr;
    NiceAgent* agent = nullptr;
    g_object_get(iceAgent, "agent", &agent, nullptr);
    // g_object_get returned a new reference each time: the wrapper's is dropped here, the agent's
    // passes to the returned owner.
    g_object_unref(iceAgent);
    return NiceAgentRef(agent);
}

std::optional<SelectedPair> selectedPair(NiceAgent* agent) {
    if (!agent) return std::nullopt;
    // Stream ids 1 to 8 are tried in order, and the first with both candidates wins.
    for (guint stream = 1; stream <= 8; ++stream) {
        SelectedPair pair{stream, nullptr, nullptr};
        if (nice_agent_get_selected_pair(agent, stream, 1, &pair.local, &pair.remote) && pair.local && pair.remote) {
            return pair;
        }
    }
    return std::nullopt;
}

void restrictToAddresses(NiceAgent* agent, const QStringList& addresses) {
    if (!agent) return;
    // An empty list adds nothing, so this call then restricts nothing.
    for (const QString& address : addresses) {
        NiceAddress addr;
        nice_address_init(&addr);
        if (nice_address_set_from_string(&addr, address.toUtf8().constData())) nice_agent_add_local_address(agent, &addr);
    }
}

}  // namespace orvanta::rtc::gst
