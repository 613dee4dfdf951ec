#pragma once

#include "services/home/camera_browser.h"
#include "services/home/home_address.h"
#include "services/signaling/signaling_service.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace orvanta {

// Where a viewer's link reaches a camera at home, asked again for every request: the address
// typed, or wherever the camera of that name is announced now. A camera that restarts at another
// address is followed there; its fresh server refuses the link's polls, and the signaling client
// joins the room again by itself. While the camera is not announced, its last address is used.
class HomeCameraEndpoint {
public:
    // A camera typed as host:port.
    explicit HomeCameraEndpoint(HomeAddress address);
    // A camera found by name, followed through `browser` for as long as the browser lives.
    HomeCameraEndpoint(const CameraBrowser& browser, FoundCamera camera);

    // The camera's name, when it was found by one.
    const QString& name() const { return _name; }
    HomeAddress address() const;
    QString url() const { return address().signalingUrl(); }

    // What a link's signaling client asks (SessionProvider::addParentCam); it keeps the endpoint.
    static SignalingService::EndpointSource source(std::shared_ptr<HomeCameraEndpoint> endpoint);

private:
    QPointer<const CameraBrowser> _browser;
    QString _name;
    mutable HomeAddress _last;
};

}  // namespace orvanta
