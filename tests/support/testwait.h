#pragma once

#include <functional>

// Runs the event loop until Condition holds or TimeoutMs has passed; returns the condition's last
// value. Unlike QTest::qWaitFor, which sleeps between checks, it sleeps only until the next event,
// so a chain of network round trips in the test's thread costs no polling delay per step.
// Deferred deletions are carried out on the way, as in QTest::qWait.
bool waitUntil(const std::function<bool()>& Condition, int TimeoutMs = 5000);
