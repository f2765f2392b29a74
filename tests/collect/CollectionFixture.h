#pragma once

// A running window with fake rank and link services on 127.0.0.1, for tests of whole collections.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeService.h"
#include "support/ListingPages.h"
#include "support/PumpEvents.h"
#include "ui/MainWindow.h"

namespace testsupport {

// What the fake link service answers for `link`: the target "resolved.example/" + the link's last
// character run after "url=", so that tests can tell a resolved link from an unresolved one.
std::string ResolvedFor(const std::string& link);

class CollectionTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    static std::string ListingTarget(const std::string& site, int page);
    void ServeListing(const std::string& site, const std::vector<std::vector<RowCells>>& pages);

    // Types the address into the box and starts, as a click on the start button does.
    void StartWith(const std::string& gbkAddress);
    // Waits, pumping the UI thread's events, until `service` has received `target`.
    bool WaitForRequest(const FakeService& service, const std::string& target);
    bool WaitForWorkerToEnd(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Pumps the UI thread's events for a while.
    static void Pump(std::chrono::milliseconds time);

    std::string Panel(int panel) const;
    std::vector<std::vector<std::string>> DataRows() const; // every data row, columns 0 to 6
    int RowCount() const;
    std::vector<std::string> ListingTargets() const; // the rank service's requests without the probe

    FakeService m_rank;
    FakeService m_link;
    std::unique_ptr<ui::MainWindow> m_window;
    std::string m_cookieFolder;
};

} // namespace testsupport
