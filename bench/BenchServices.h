#pragma once

// What the collection benchmarks share: the fake rank and link services on 127.0.0.1 serving a
// listing of 20 rows a page, the requests a collection made, their replay, and the median and
// range of a set of figures.
//
// Every collection and every replay gets services of its own, on new ports: each request is a
// new loopback connection, which stays in TIME_WAIT for a minute, and a connect to an address
// with tens of thousands of those behind it slows down many times over. Fresh ports give every
// measurement the same start, whatever ran before it.

#include <string>
#include <vector>

#include "support/FakeService.h"

namespace bench {

constexpr int kRowsPerPage = 20;
constexpr const char* kSite = "bench.com";

// A rank service listing `rows` rows of kSite (the last page short when `rows` is no multiple of
// 20), then a page without rows; a link service that resolves every link.
class ListingServices
{
public:
    explicit ListingServices(int rows);

    testsupport::FakeService rank;
    testsupport::FakeService link;

    // Points the program's host settings here.
    void useForCollecting() const;
    // Every address requested so far, as the page read was given it.
    std::vector<std::string> requests() const;
    // The same requests made to `other`: the same bodies on other ports.
    std::vector<std::string> requestsTo(const ListingServices& other) const;

private:
    std::vector<std::string> addresses(const std::string& rankHost, const std::string& linkHost) const;
};

// Reads `urls` one after another on a thread of its own with `read`; the wall time in seconds.
double Replay(const std::vector<std::string>& urls, void (*read)(const std::string&));

struct Spread
{
    double median, min, max;
};
Spread SpreadOf(std::vector<double> values);
// Prints `label`, then the median and range of `values` times `scale` with `decimals` decimals and
// `unit` after the median, as in "wall time: 1.234 s median (1.200-1.300)"; returns the spread.
Spread PrintSpread(const char* label, const std::vector<double>& values, const char* unit = "", double scale = 1,
                   int decimals = 3);

} // namespace bench
