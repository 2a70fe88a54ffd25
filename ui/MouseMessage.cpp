#include "ui/MouseMessage.h"

unsigned MouseMessageOf(tunelark::platform::MouseInput input) {
    using tunelark::platform::MouseInput;
    switch (input) {
    case MouseInput::None:
        return MouseMessage::None;
    case MouseInput::Move:
        return MouseMessage::Move;
    case MouseInput::LeftDown:
        return MouseMessage::LeftDown;
    case MouseInput::LeftUp:
        return MouseMessage::LeftUp;
    case MouseInput::LeftDoubleClick:
        return MouseMessage::LeftDoubleClick;
    case MouseInput::RightDown:
        return MouseMessage::RightDown;
    case MouseInput::RightUp:
        return MouseMessage::RightUp;
    case MouseInput::RightDoubleClick:
        return MouseMessage::RightDoubleClick;
    case MouseInput::MiddleDown:
        return MouseMessage::MiddleDown;
    case MouseInput::MiddleUp:
        return MouseMessage::MiddleUp;
    case MouseInput::MiddleDoubleClick:
        return MouseMessage::MiddleDoubleClick;
    case MouseInput::Wheel:
        return MouseMessage::Wheel;
    case MouseInput::ExtraDown:
        return MouseMessage::ExtraDown;
    case MouseInput::ExtraUp:
        return MouseMessage::ExtraUp;
    case MouseInput::ExtraDoubleClick:
        return MouseMessage::ExtraDoubleClick;
    }
    return MouseMessage::None;
}
