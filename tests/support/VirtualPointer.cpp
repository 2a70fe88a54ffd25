// Real pointer input on a wlroots compositor that has no pointer of its own
// (headless sway): one virtual pointer device, made through the compositor's
// virtual-pointer protocol, plays the steps given and is then removed. The
// compositor sends what follows to the window under the cursor, as it would
// for a mouse.
//
//   tunelark-virtual-pointer <output width> <output height> <step>...
//     move X Y    the cursor to X,Y on the output
//     press       the left button down
//     release     the left button up
//     press-right, release-right   the same for the right button
//     wait MS     a pause, so that clients see what came before
//
// Exits 0 once every step reached the compositor, 1 when the compositor
// cannot be reached or offers no virtual pointer, 2 on a usage error.
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The two interfaces of the protocol, as its description gives them (no
// generated code is at hand at build time).
extern const wl_interface PointerInterface;

const wl_interface* createTypes[] = {&wl_seat_interface, &PointerInterface};
const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", createTypes},
    {"destroy", "", noTypes},
};
const wl_interface ManagerInterface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, managerRequests, 0, nullptr};

enum PointerRequest : std::uint32_t {
    Motion = 0,
    MotionAbsolute = 1,
    Button = 2,
    Frame = 4,
    Destroy = 8,
};
const wl_message pointerRequests[] = {
    {"motion", "uff", noTypes},   {"motion_absolute", "uuuuu", noTypes},
    {"button", "uuu", noTypes},   {"axis", "uuf", noTypes},
    {"frame", "", noTypes},       {"axis_source", "u", noTypes},
    {"axis_stop", "uu", noTypes}, {"axis_discrete", "uufi", noTypes},
    {"destroy", "", noTypes},
};
const wl_interface PointerInterface = {"zwlr_virtual_pointer_v1", 1, 9,
                                       pointerRequests,           0, nullptr};

constexpr std::uint32_t LeftButton = 0x110;  // BTN_LEFT
constexpr std::uint32_t RightButton = 0x111; // BTN_RIGHT

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
};

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
        globals->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, ManagerInterface.name) == 0) {
        globals->manager =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &ManagerInterface, 1));
    }
}

void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {Global, GlobalRemove};

std::uint32_t Now() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s <output width> <output height> "
                 "(move X Y | press | release | press-right | release-right | wait MS)...\n",
                 self);
    return 2;
}

// One display connection, closed on every way out.
struct Connection {
    wl_display* display = wl_display_connect(nullptr);
    ~Connection() {
        if (display != nullptr)
            wl_display_disconnect(display);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return Usage(argv[0]);
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (width == 0 || height == 0)
        return Usage(argv[0]);

    Connection connection;
    if (connection.display == nullptr) {
        std::fprintf(stderr, "tunelark-virtual-pointer: no Wayland display to connect to\n");
        return 1;
    }
    wl_display* display = connection.display;
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (globals.manager == nullptr) {
        std::fprintf(stderr, "tunelark-virtual-pointer: the compositor has no virtual pointer\n");
        return 1;
    }
    wl_proxy* pointer =
        wl_proxy_marshal_flags(globals.manager, 0, &PointerInterface, 1, 0, globals.seat, nullptr);

    const auto send = [&] {
        wl_proxy_marshal_flags(pointer, Frame, nullptr, 1, 0);
        return wl_display_roundtrip(display) >= 0;
    };
    bool ok = wl_display_roundtrip(display) >= 0;
    for (int i = 3; ok && i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "move" && i + 2 < argc) {
            const auto x = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
            const auto y = static_cast<std::uint32_t>(std::strtoul(argv[i + 2], nullptr, 10));
            i += 2;
            wl_proxy_marshal_flags(pointer, MotionAbsolute, nullptr, 1, 0, Now(), x, y, width,
                                   height);
            ok = send();
        } else if (step == "press" || step == "release" || step == "press-right" ||
                   step == "release-right") {
            const bool right = step.ends_with("-right");
            wl_proxy_marshal_flags(pointer, Button, nullptr, 1, 0, Now(),
                                   right ? RightButton : LeftButton,
                                   step.starts_with("press") ? 1u : 0u);
            ok = send();
        } else if (step == "wait" && i + 1 < argc) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
        } else {
            return Usage(argv[0]);
        }
    }
    wl_proxy_marshal_flags(pointer, Destroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    wl_display_roundtrip(display);
    if (!ok)
        std::fprintf(stderr, "tunelark-virtual-pointer: the compositor went away\n");
    return ok ? 0 : 1;
}
