#pragma once

#include "platform/folders.h"

// What the client's web process extension tells the view its page belongs to. Shared by the module, which runs in
// the engine's web processes, and the web view, which reads the messages in the client.
namespace kz::platform::gtk::press_report {

// Sent once for every real press or release (a pointer button or a key) the engine dispatched into a document of the
// page, and for every event a frame's document receives that lets it act inside a press elsewhere: a message (the
// engine hands the sender's gesture on with it), and the focus moving into or out of it or within it (the engine runs
// those handlers inside the press or key that moves the focus, a press in the top document or the top document's
// own call included). Its parameter is a boolean: true when that document is the top frame's own, false when it is
// one of its frames'.
inline constexpr const char* kMessageName = "kz-press";

// The DOM events that carry a press or a release. A page can suppress the mouse event by cancelling the pointer
// event before it, so both count; one reported twice changes nothing.
inline constexpr const char* kReportedEvents[] = {"pointerdown", "mousedown", "keydown",
                                                  "pointerup",   "mouseup",   "keyup"};
// Reported from frames only: a message the top document posts to a frame on a press lets the frame act on it, and so
// does the focus leaving a frame's field (its value's change comes first), entering one or moving inside the frame.
inline constexpr const char* kFrameReportedEvents[] = {"message", "change",  "blur",
                                                       "focus",   "focusout", "focusin"};

// Sent by the top frame's document for each navigation to another document it starts itself: its own links, forms,
// scripts and reloads, and what a frame of its own origin asks of it. Never for a step through the history. The
// engine announces none that a frame of another origin (another site, a sandboxed or data: frame) asks for. Its
// parameter is the destination's address, a string.
inline constexpr const char* kTopNavigationMessageName = "kz-top-navigate";
// Sent by a document that may script the top frame's (the top document itself, a frame of its origin, a frame of the
// installed front end's files that is not sandboxed) as it asks for a step through the history, before the engine
// takes it and asks the view. A frame of another origin can ask for none. Its parameter says where the step goes: for
// a step of the History API its offset from the current entry of the page's history (an int32); for one of the
// Navigation API through a frame's own entries the address of the entry it goes to (a string); for one through the top
// document's entries that address, the direction from the run of entries at the current entry's address (-1 back,
// 1 forward, 0 within that run) and how many runs of entries at that address lie between (a tuple "(sii)").
inline constexpr const char* kHistoryStepMessageName = "kz-history-step";
// Sent by the top frame's document when it moved within itself (a fragment, a route of its own, a navigation its
// script turned into one), whoever asked: a navigation it announced before went no further. No parameter.
inline constexpr const char* kTopMovedWithinMessageName = "kz-top-moved-within";

// The engine feature that announces a document's navigations to its own scripts.
inline constexpr const char* kNavigationFeature = "NavigationAPI";

// The module's file name in its folder (the web process loads every module there).
inline constexpr const char* kModuleFileName = kWebProcessExtensionModule;

}  // namespace kz::platform::gtk::press_report
