/*
 * Defines the globals; the pattern and match pointers stay null until InitGlobals runs, and
 * ReleaseGlobals swaps each text with an empty temporary, which frees its storage there instead of
 * at static destruction.
 */
#include "Globals.h"

platform::Text SiteAddress;
int WorkerThread = 0;
platform::Text PageText;
int NextRow = 0;
int PageNumber = 0;
platform::Text PageUrl;
std::unique_ptr<platform::regex> RowPattern;
std::unique_ptr<platform::MatchArray> RowMatches;
int MatchCount = 0;
int LoopIndex = 0;

void InitGlobals()
{
    RowPattern = std::make_unique<platform::regex>();
    RowMatches = std::make_unique<platform::MatchArray>();
}

void ReleaseGlobals()
{
    platform::Text().swap(SiteAddress);
    platform::Text().swap(PageText);
    platform::Text().swap(PageUrl);
    RowPattern.reset();
    RowMatches.reset();
}
