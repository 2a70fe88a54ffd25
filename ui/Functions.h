#pragma once

// Free routines that the window's handlers share. They reach the window
// through the global Form1.

#include "core/Cipher.h"
#include "platform/desktop/MouseInput.h"

#include <QObject>

#include <string_view>

using tunelark::longdecrypt;

// Plays a stream: loads the player page for the stream address (Windows-1252)
// into the player browser. Returns once the load has been requested.
void OpenStream(std::string_view url);

// The mouse procedure of the filter that blocks the browsers' context menus:
// called with each mouse event's input and the object it is aimed at; true
// swallows the event.
bool MouseProc(tunelark::platform::MouseInput input, QObject* target);

// Opens an address (Windows-1252) in the user's default web browser.
void OpenUrl(std::string_view address);
