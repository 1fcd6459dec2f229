#include "flow/Permissions.h"

namespace spulwerk {

Authorization PlatformPermissions::status(MediaType type) {
    if (type == MediaType::microphone || !cameras_)
        return Authorization::granted;
    return cameras_->authorization() == CameraAuthorization::granted ? Authorization::granted
                                                                     : Authorization::denied;
}

void PlatformPermissions::request(MediaType type, std::function<void(bool granted)> answer) {
    answer(status(type) == Authorization::granted);
}

std::optional<RefusedCamera> PlatformPermissions::refusedCamera() {
    return cameras_ ? cameras_->refusedCamera() : std::nullopt;
}

} // namespace spulwerk
