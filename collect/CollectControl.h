#pragma once

// The handlers that start and stop a collection; UI thread.

// Click of the start button, and Enter in the address box: takes the trimmed address and starts
// the worker, or asks for an address.
void StartCollecting();

// Character input of the address box: Enter acts as the start button while that is enabled.
void UrlBoxCharTyped(int code);

// Click of the stop button: ends the running collection at once.
void StopCollecting();
