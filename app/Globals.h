#pragma once

// The program's global state, shared by the window's handlers (UI thread) and the collection
// worker. One collection runs at a time and the worker is joined before the globals are released,
// so the two threads never use the same global at once.

#include <memory>
#include <utility>

#include "platform/Regex.h"
#include "platform/StopToken.h"
#include "platform/Text.h"

extern platform::Text SiteAddress;
extern int WorkerThread;
extern platform::Text PageText;
extern int NextRow;
extern int PageNumber;
extern platform::Text PageUrl;
extern std::unique_ptr<platform::regex> RowPattern;
extern std::unique_ptr<platform::MatchArray> RowMatches;
extern int MatchCount;
extern int LoopIndex;

// Makes RowPattern (no expression) and RowMatches (empty).
void InitGlobals();

// Frees the texts, the pattern and the matches; the end-of-program routine.
void ReleaseGlobals();

// Stores a new value into a global. On a collection worker it happens only while the worker's
// collection has not been stopped: a stopped worker changes no global (it gets ThreadStopped).
template <typename Global, typename Value> void StoreGlobal(Global& global, Value&& value)
{
    platform::CurrentStopToken().commit([&] { global = std::forward<Value>(value); });
}
