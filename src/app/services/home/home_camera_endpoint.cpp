/*
 * Answers where a camera is each time it is asked: a typed address stays fixed, while a found
 * camera is looked up by name and its latest address kept in _last for when the lookup finds
 * nothing.
 */
#include "services/home/home_camera_endpoint.h"

namespace orvanta {

HomeCameraEndpoint::HomeCameraEndpoint(HomeAddress address) : _last(std::move(address)) {}

HomeCameraEndpoint::HomeCameraEndpoint(const CameraBrowser& browser, FoundCamera camera)
    : _browser(&browser), _name(camera.name), _last(camera.address()) {}

HomeAddress HomeCameraEndpoint::address() const {
    if (_browser) {
        if (auto now = _browser->camera(_name)) _last = now->address();
    }
    return _last;
}

SignalingService::EndpointSource HomeCameraEndpoint::source(
    std::shared_ptr<HomeCameraEndpoint> endpoint) {
    return [endpoint = std::move(endpoint)] { return endpoint->url(); };
}

}  // namespace orvanta
