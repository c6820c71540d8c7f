#pragma once

// The log lines both bundle adjusters print on standard output, chosen by an integer
// verbosity: 0 nothing; 1 a prefix, one character per iteration ("x" update, "-" skip or
// refused trial, "!" singular) and the RMS errors before and after, on one line; 2 one line per iteration
// between "LM start, error " and "LM end, error " / "bundle_adjust: "; 3 also a "time: " line
// per iteration that made a step. Errors are printed per term: sqrt(error / termCount), on the one line
// sqrt(2 · error / termCount). Numbers in the stream's default format.

#include <chrono>
#include <cstdint>

namespace SFM {

class AdjustmentReport {
public:
    using Clock = std::chrono::steady_clock;
    // Seconds spent in the phases of one iteration: building the reduced system, solving it
    // (dpa), recovering the eliminated blocks' steps (dpb) and the line search.
    struct PhaseTimes {
        double S = 0.0;
        double dpa = 0.0;
        double dpb = 0.0;
        double line = 0.0;
    };

    AdjustmentReport(int verbosity, std::uint64_t termCount)
        : verbosity(verbosity), terms(static_cast<double>(termCount)) {}

    // The start line, or oneLinePrefix at verbosity 1 ("adjusting: ", "bundle_adjust: ").
    void start(double f0, const char* oneLinePrefix) const;
    // The one line of a run with no terms, which has no error per term to give: "LM start, no
    // observations", or oneLinePrefix and "no observations" at verbosity 1.
    void noTerms(const char* oneLinePrefix) const;
    // A reduced system that could not be solved: "LM singular S" or "!".
    void singular() const;
    // An iteration that ends the run at cost f without lowering f0: "LM skip, ..." or "-".
    void skip(double f, double f0) const;
    // A trust-region trial at cost f that was not taken, λ then raised to lambda (or left at
    // its ceiling): "LM refused, ..." or "-".
    void refused(double f, double f0, double lambda) const;
    // An accepted step from cost f0 to f: "LM update, ..." or "x".
    void update(double f, double f0, double da, double db, double alpha, double dot, double grad) const;
    // At verbosity 3, the timing line of an iteration begun at t0.
    void times(Clock::time_point t0, const PhaseTimes& t) const;
    // The end lines, from the start cost fInit to the final cost f0.
    void end(double fInit, double f0) const;

private:
    int verbosity;
    double terms;
};

}  // namespace SFM
