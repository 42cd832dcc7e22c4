#pragma once

#include "platform/folders.h"

// What the client's web process extension tells the view its page belongs to. Shared by the module, which runs in
// the engine's web processes, and the web view, which reads the messages in the client.
namespace kz::platform::gtk::press_report {

// Sent once for every real press or release (a pointer button or a key) the engine dispatched into a document of the
// page. Its parameter is a pair of booleans "(bb)": whether that document is the top frame's own (false for one of its
// frames'), and whether the event is a release. What else a frame receives is no input of the user's: a message, or
// the focus moving, which a press in the top document may bring it, lets the frame act inside that press, but what it
// does there the top document does not announce (kTopNavigationMessageName, kTopPrintMessageName).
inline constexpr const char* kMessageName = "kz-press";

// The DOM events that carry a press or a release. A page can suppress the mouse event by cancelling the pointer
// event before it, so both count; one reported twice changes nothing.
inline constexpr const char* kPressEvents[] = {"pointerdown", "mousedown", "keydown"};
inline constexpr const char* kReleaseEvents[] = {"pointerup", "mouseup", "keyup"};

// Sent by the top frame's document for each navigation to another document it starts itself: its own links, forms,
// scripts and reloads, and what a frame of its own origin asks of it. Never for a step through the history. The
// engine announces none that a frame of another origin (another site, a sandboxed or data: frame) asks for. Also sent
// as the top document opens a new window (window.open) and as a click reaches one of its links, whose target may be
// a new window: a frame of another origin can do neither there. Its parameter is the destination's address, a string.
inline constexpr const char* kTopNavigationMessageName = "kz-top-navigate";
// Sent by the top frame's document as it asks to print (window.print()), which a frame of another origin cannot call
// there. No parameter.
inline constexpr const char* kTopPrintMessageName = "kz-top-print";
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
