/*
 * Builds, rewires and stops GStreamer pipelines for the rest of the media code. While building, a
 * failed GStreamer call becomes an RtcError that names the elements; while tearing down, it is at
 * most logged, so the remaining steps still run. attachTeeBranch combines addAndLink,
 * syncWithParent and linkPads and undoes them with dropFromBin. The way back is reapTeeBranch,
 * which moves the references into a job that runs removeTeeBranch on the reaper. Bus messages take
 * a separate path: the handler set by prepareBus consumes them on the posting thread.
 */
#include "rtc/gst/pipeline_util.h"

#include "rtc/gst/reaper.h"
#include "rtc/rtc_error.h"

#include <QLoggingCategory>

#include <atomic>
#include <future>
#include <vector>

Q_LOGGING_CATEGORY(lcRtcPipeline, "orvanta.rtc.pipeline", QtInfoMsg)

namespace orvanta::rtc::gst {

namespace {

// Created by prepareBus and owned by the bus, which deletes it through the destroy callback.
// Handlers that hold a reference to their own pipeline would therefore keep it alive for good:
// pipeline, bus, context, pipeline.
struct BusContext {
    QString label;
    BusHandlers handlers;
};

// Takes an error or a warning message only, since anything that is not an error is parsed as a
// warning. Parsing hands over the GError and the debug string; the two refs free them after the
// texts have been copied.
PipelineError parseProblem(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &error, &debug);
    } else {
        gst_message_parse_warning(message, &error, &debug);
    }
    GErrorRef errorRef(error);
    GCharRef debugRef(debug);
    return PipelineError{nameOf(GST_MESSAGE_SRC(message)), QString::fromUtf8(error ? error->message : ""),
                         QString::fromUtf8(debug ? debug : "")};
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* ctx = static_cast<BusContext*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        const PipelineError error = parseProblem(message);
        qCWarning(lcRtcPipeline).noquote() << ctx->label << "error from" << error.element << ":" << error.message
                                           << "(" << error.debug << ")";
        if (ctx->handlers.onError) ctx->handlers.onError(error);
        break;
    }
    case GST_MESSAGE_WARNING: {
        const PipelineError warning = parseProblem(message);
        qCWarning(lcRtcPipeline).noquote() << ctx->label << "warning from" << warning.element << ":" << warning.message;
        break;
    }
    case GST_MESSAGE_ELEMENT:
        if (ctx->handlers.onElement) ctx->handlers.onElement(message);
        break;
    case GST_MESSAGE_EOS:
        if (ctx->handlers.onEos) ctx->handlers.onEos();
        break;
    default:
        break;
    }
    // A sync handler that drops a message owns it.
    gst_message_unref(message);
    // The message never reaches the bus queue, so a bus watch or a poll on this pipeline would see
    // nothing.
    return GST_BUS_DROP;
}

const char* linkResultName(GstPadLinkReturn result) {
    switch (result) {
    case GST_PAD_LINK_OK: return "ok";
    case GST_PAD_LINK_WRONG_HIERARCHY: return "not in the same bin";
    case GST_PAD_LINK_WAS_LINKED: return "already linked";
    case GST_PAD_LINK_WRONG_DIRECTION: return "wrong direction";
    case GST_PAD_LINK_NOFORMAT: return "no common format";
    case GST_PAD_LINK_NOSCHED: return "incompatible scheduling";
    case GST_PAD_LINK_REFUSED: return "refused";
    }
    return "unknown";
}

// A pad without a parent still gets a usable name, such as "?:src". The parent comes with a new
// reference, which `parent` gives back.
QString padName(GstPad* pad) {
    if (!pad) return QStringLiteral("?");
    GstRef<GstObject> parent(gst_pad_get_parent(pad));
    return QStringLiteral("%1:%2").arg(nameOf(parent.get()), nameOf(pad));
}

}  // namespace

// Accepts null, so error paths can name an object they failed to get.
QString nameOf(gpointer object) {
    if (!object || !GST_IS_OBJECT(object)) return QStringLiteral("?");
    GCharRef name(gst_object_get_name(GST_OBJECT(object)));
    return QString::fromUtf8(name ? name.get() : "?");
}

// Install it before the pipeline leaves NULL: messages posted earlier stay queued on the bus and
// do not reach the handlers.
void prepareBus(GstElement* pipeline, const QString& label, BusHandlers handlers) {
    BusRef bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    auto* ctx = new BusContext{label, std::move(handlers)};
    gst_bus_set_sync_handler(bus.get(), &onBusMessage, ctx, [](gpointer p) { delete static_cast<BusContext*>(p); });
}

// A pipeline left to itself may pick a clock that one of its elements provides, such as an audio
// device. The pipeline takes its own reference to the clock, so ours is dropped here.
void useSystemClock(GstElement* pipeline) {
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
}

// All elements go in before the first link, because gst_bin_add unlinks pads that are already
// linked. For {a, b, c} the second loop links a to b, then b to c; a single element is only added.
void addAndLink(GstElement* bin, const std::vector<GstElement*>& chain) {
    for (GstElement* e : chain) {
        if (!gst_bin_add(GST_BIN(bin), e)) {
            throw RtcError(QStringLiteral("cannot add %1 to %2").arg(nameOf(e), nameOf(bin)));
        }
    }
    GstElement* previous = nullptr;
    for (GstElement* e : chain) {
        if (previous && !gst_element_link(previous, e)) {
            throw RtcError(QStringLiteral("cannot link %1 to %2").arg(nameOf(previous), nameOf(e)));
        }
        previous = e;
    }
}

void addAndLink(GstElement* bin, std::initializer_list<GstElement*> chain) {
    // The explicit vector selects the other overload; passing `chain` on as it is would call this
    // one again.
    addAndLink(bin, std::vector<GstElement*>(chain));
}

void linkPads(GstPad* src, GstPad* sink) {
    // Callers may pass the result of a pad lookup unchecked; a missing pad shows as "?" in the
    // error.
    if (!src || !sink) {
        throw RtcError(QStringLiteral("cannot link %1 to %2: missing pad").arg(padName(src), padName(sink)));
    }
    const GstPadLinkReturn result = gst_pad_link(src, sink);
    if (result != GST_PAD_LINK_OK) {
        throw RtcError(QStringLiteral("cannot link %1 to %2: %3")
                           .arg(padName(src), padName(sink), QString::fromLatin1(linkResultName(result))));
    }
}

// {queue, encoder, sink} starts as sink, encoder, queue. An element without a parent counts as a
// refusal. Elements started before a refusal keep running, so the caller has to undo them.
void syncWithParent(const std::vector<GstElement*>& elements) {
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        if (!gst_element_sync_state_with_parent(*it)) {
            throw RtcError(QStringLiteral("%1 cannot start").arg(nameOf(*it)));
        }
    }
}

// Only an immediate failure throws. A change that completes asynchronously passes here even if it
// fails later.
void setState(GstElement* element, GstState state) {
    if (gst_element_set_state(element, state) == GST_STATE_CHANGE_FAILURE) {
        throw RtcError(QStringLiteral("%1 refused the %2 state")
                           .arg(nameOf(element), QString::fromLatin1(gst_element_state_get_name(state))));
    }
}

void dropFromBin(GstElement* bin, const std::vector<GstElement*>& elements) {
    for (GstElement* e : elements) {
        GstRef<GstObject> parent(gst_element_get_parent(e));
        gst_element_set_state(e, GST_STATE_NULL);
        // A build can fail halfway through adding, so some elements may not be in the bin. NULL
        // comes first because removal may drop the last reference, and an element must not be
        // disposed of while running.
        if (parent.get() == GST_OBJECT(bin)) gst_bin_remove(GST_BIN(bin), e);
    }
}

// `branch` must not be empty. It is added and started before the tee pad is requested and linked,
// because a running tee pushes data as soon as the link exists.
PadRef attachTeeBranch(GstElement* pipeline, GstElement* tee, const std::vector<GstElement*>& branch) {
    PadRef teePad;
    try {
        addAndLink(pipeline, branch);
        syncWithParent(branch);
        teePad.reset(gst_element_request_pad_simple(tee, "src_%u"));
        if (!teePad) throw RtcError(QStringLiteral("%1 gives no branch pad").arg(nameOf(tee)));
        PadRef branchSink(gst_element_get_static_pad(branch.front(), "sink"));
        linkPads(teePad.get(), branchSink.get());
    } catch (const RtcError&) {
        dropFromBin(pipeline, branch);
        // Dropping our reference is not enough: the tee keeps a requested pad until it is released
        // explicitly.
        if (teePad) gst_element_release_request_pad(tee, teePad.get());
        throw;
    }
    return teePad;
}

void removeTeeBranch(GstElement* pipeline, GstElement* tee, GstPad* teePad, const std::vector<GstElement*>& branch) {
    if (!branch.empty()) {
        // Shared with the probe, which may still fire after the wait below has given up and this
        // function has returned.
        auto unlinked = std::make_shared<std::promise<void>>();
        auto future = unlinked->get_future();
        struct ProbeData {
            std::shared_ptr<std::promise<void>> done;
            std::atomic<bool> fired{false};
        };
        // On an idle pad the callback runs right here, before gst_pad_add_probe returns; otherwise
        // it runs later on the streaming thread, between buffers.
        gst_pad_add_probe(
            teePad, GST_PAD_PROBE_TYPE_IDLE,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                auto* d = static_cast<ProbeData*>(data);
                if (GstPad* peer = gst_pad_get_peer(pad)) {
                    gst_pad_unlink(pad, peer);
                    gst_object_unref(peer);
                }
                // A second set_value would throw, so only the first call may set the promise.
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
    // The branch is unlinked by now, so the tee no longer pushes into elements that stop. Removal
    // drops the bin's reference; the caller must hold its own.
    for (GstElement* e : branch) {
        if (gst_element_set_state(e, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
            qCWarning(lcRtcPipeline).noquote() << nameOf(e) << "refused to stop while leaving" << nameOf(pipeline);
        }
        gst_bin_remove(GST_BIN(pipeline), e);
    }
    gst_element_release_request_pad(tee, teePad);
}

// std::function needs a copyable callable, so each reference moves into a shared_ptr that copies
// of the lambda can share. The raw pointers stay valid because the lambda holds `elements`
// throughout the call.
void reapTeeBranch(Reaper& reaper, ElementRef pipeline, ElementRef tee, PadRef teePad, std::vector<ElementRef> branch) {
    auto p = std::shared_ptr<GstElement>(pipeline.release(), GstObjectUnref{});
    auto t = std::shared_ptr<GstElement>(tee.release(), GstObjectUnref{});
    auto pad = std::shared_ptr<GstPad>(teePad.release(), GstObjectUnref{});
    auto elements = std::make_shared<std::vector<ElementRef>>(std::move(branch));
    reaper.run([p, t, pad, elements] {
        std::vector<GstElement*> raw;
        for (auto& e : *elements) raw.push_back(e.get());
        removeTeeBranch(p.get(), t.get(), pad.get(), raw);
    });
}

// The message copies the error, so ours is freed here. On a bus set up by prepareBus, onError has
// already run on this thread when the function returns.
void postSourceError(GstElement* source, const QString& message) {
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, message.toUtf8().constData());
    gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, "posted by the media layer"));
    g_error_free(error);
}

void stopPipeline(GstElement* pipeline) {
    if (gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
        qCWarning(lcRtcPipeline).noquote() << nameOf(pipeline) << "refused to stop";
        return;
    }
    // Waits without a limit. Never call this from one of the pipeline's own streaming threads,
    // which the change to NULL has to wait for.
    if (gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE) == GST_STATE_CHANGE_FAILURE) {
        qCWarning(lcRtcPipeline).noquote() << nameOf(pipeline) << "failed while stopping";
    }
}

ElementRef makeCapsFilter(const QString& caps) {
    ElementRef filter = makeElement("capsfilter");
    CapsRef parsed = capsFromString(caps);
    g_object_set(filter.get(), "caps", parsed.get(), nullptr);
    return filter;
}

// The appsink copies the callbacks struct and owns the heap-allocated handler. The handler only
// borrows the sample: it must take a reference to keep it beyond the call.
void setSampleHandler(GstElement* appsink, std::function<void(GstSample*)> handler) {
    using Handler = std::function<void(GstSample*)>;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
        SampleRef sample(gst_app_sink_pull_sample(sink));
        // No sample means end-of-stream or a sink that is stopping.
        if (!sample) return GST_FLOW_EOS;
        (*static_cast<Handler*>(data))(sample.get());
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new Handler(std::move(handler)),
                               [](gpointer p) { delete static_cast<Handler*>(p); });
}

std::vector<ElementRef> findElements(GstElement* bin, std::initializer_list<const char*> factories) {
    IteratorRef it(gst_bin_iterate_recurse(GST_BIN(bin)));
    GValue item = G_VALUE_INIT;
    std::vector<ElementRef> found;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it.get(), &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            const gchar* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
            for (const char* wanted : factories) {
                // The iterator's value gives up its reference at the reset below, so a match takes
                // its own. A factory listed twice yields its elements twice.
                if (g_str_equal(name, wanted)) found.push_back(ref(element));
            }
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it.get());
            // The bin changed during the walk, which restarts from the beginning; keeping earlier
            // matches would duplicate them.
            found.clear();
            break;
        default:
            done = true;
        }
    }
    g_value_unset(&item);
    return found;
}

CapsRef capsFromString(const QString& caps) {
    CapsRef result(gst_caps_from_string(caps.toUtf8().constData()));
    // A capsfilter given null caps lets every format through, so a string that does not parse has
    // to fail here.
    if (!result) throw RtcError(QStringLiteral("bad caps %1").arg(caps));
    return result;
}

}  // namespace orvanta::rtc::gst
