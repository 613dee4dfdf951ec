#include "rtc/gst/pipeline_util.h"

#include "rtc/rtc_error.h"

#include <QLoggingCategory>

#include <atomic>
#include <future>
#include <vector>

Q_LOGGING_CATEGORY(lcRtcPipeline, "orvanta.rtc.pipeline", QtInfoMsg)

namespace orvanta::rtc::gst {

namespace {

struct BusContext {
    QString label;
    std::function<void(GstMessage*)> onElement;
};

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* ctx = static_cast<BusContext*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            gst_message_parse_error(message, &error, &debug);
        } else {
            gst_message_parse_warning(message, &error, &debug);
        }
        GErrorRef errorRef(error);
        GCharRef debugRef(debug);
        qCWarning(lcRtcPipeline).noquote()
            << ctx->label << (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? "error" : "warning") << "from"
            << GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) << ":" << (error ? error->message : "");
        break;
    }
    case GST_MESSAGE_ELEMENT:
        if (ctx->onElement) ctx->onElement(message);
        break;
    default:
        break;
    }
    // A sync handler that drops a message owns it.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

}  // namespace

void prepareBus(GstElement* pipeline, const QString& label, std::function<void(GstMessage*)> onElement) {
    BusRef bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    auto* ctx = new BusContext{label, std::move(onElement)};
    gst_bus_set_sync_handler(bus.get(), &onBusMessage, ctx, [](gpointer p) { delete static_cast<BusContext*>(p); });
}

void useSystemClock(GstElement* pipeline) {
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
}

void addAndLink(GstElement* bin, std::initializer_list<GstElement*> chain) {
    for (GstElement* e : chain) gst_bin_add(GST_BIN(bin), e);
    GstElement* previous = nullptr;
    for (GstElement* e : chain) {
        if (previous && !gst_element_link(previous, e)) {
            throw RtcError(QStringLiteral("cannot link %1 to %2")
                               .arg(GST_OBJECT_NAME(previous), GST_OBJECT_NAME(e)));
        }
        previous = e;
    }
}

void removeTeeBranch(GstElement* pipeline, GstElement* tee, GstPad* teePad, const std::vector<GstElement*>& branch) {
    if (!branch.empty()) {
        auto unlinked = std::make_shared<std::promise<void>>();
        auto future = unlinked->get_future();
        struct ProbeData {
            std::shared_ptr<std::promise<void>> done;
            std::atomic<bool> fired{false};
        };
        gst_pad_add_probe(
            teePad, GST_PAD_PROBE_TYPE_IDLE,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                auto* d = static_cast<ProbeData*>(data);
                if (GstPad* peer = gst_pad_get_peer(pad)) {
                    gst_pad_unlink(pad, peer);
                    gst_object_unref(peer);
                }
                if (!d->fired.exchange(true)) d->done->set_value();
                return GST_PAD_PROBE_REMOVE;
            },
            new ProbeData{unlinked}, [](gpointer p) { delete static_cast<ProbeData*>(p); });
        // A stalled pipeline never turns idle; after a second we unlink regardless.
        if (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            if (GstPad* peer = gst_pad_get_peer(teePad)) {
                gst_pad_unlink(teePad, peer);
                gst_object_unref(peer);
            }
        }
    }
    for (GstElement* e : branch) {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), e);
    }
    gst_element_release_request_pad(tee, teePad);
}

void stopPipeline(GstElement* pipeline) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
}

ElementRef makeCapsFilter(const QString& caps) {
    ElementRef filter = makeElement("capsfilter");
    CapsRef parsed = capsFromString(caps);
    g_object_set(filter.get(), "caps", parsed.get(), nullptr);
    return filter;
}

void setSampleHandler(GstElement* appsink, std::function<void(GstSample*)> handler) {
    using Handler = std::function<void(GstSample*)>;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
        SampleRef sample(gst_app_sink_pull_sample(sink));
        if (!sample) return GST_FLOW_EOS;
        (*static_cast<Handler*>(data))(sample.get());
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new Handler(std::move(handler)),
                               [](gpointer p) { delete static_cast<Handler*>(p); });
}

CapsRef capsFromString(const QString& caps) {
    CapsRef result(gst_caps_from_string(caps.toUtf8().constData()));
    if (!result) throw RtcError(QStringLiteral("bad caps %1").arg(caps));
    return result;
}

}  // namespace orvanta::rtc::gst
