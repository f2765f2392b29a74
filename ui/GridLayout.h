#pragma once

// The result grid's layout: its reset at the start of a collection and its fit to a maximised
// window. Both change the grid only through the grid operations, each of which runs whole on the
// UI thread.

// Clears the grid to its header row, sets the seven column widths and header texts, and widens
// the grid when the window is maximised. Runs on the collection worker; a stopped collection's
// reset ends at its next grid operation (ThreadStopped).
void ResetResultGrid();

// The window's moved routine: in a maximised window, the grid takes the window's outer size less
// 20 by 120 pixels and columns 5 and 6 take 500 and 300 pixels; otherwise nothing changes.
void FitGridToWindow();
