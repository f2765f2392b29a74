#pragma once

// One collection, run on a thread of its own: the login-state probe, then the listing pages from
// page 1 until one yields no row.

// The worker thread's start routine.
void CollectThreadEntry();

// The whole collection; every step runs on the calling (worker) thread.
void CollectPages();
