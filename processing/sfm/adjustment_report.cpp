/*
 * Prints the progress of a bundle adjustment from the costs its caller passes in, without changing
 * the report's own state. A run opens with start, or with noTerms when there is no term to divide
 * by; the caller then reports each iteration's outcome and closes with end. Level 1 is tested by
 * equality, so its compact marks never mix with the full lines of higher levels.
 */
#include "processing/sfm/adjustment_report.h"

#include <cmath>
#include <iostream>

#include "foundation/elapsed.h"

namespace SFM {

void AdjustmentReport::start(double f0, const char* oneLinePrefix) const {
    if (verbosity >= 2)
        std::cout << "LM start, error " << std::sqrt(f0 / terms) << " per point" << std::endl;
    // The line stays open for the iteration marks; with no newline, the flush makes the prefix
    // show at once.
    if (verbosity == 1)
        std::cout << oneLinePrefix << std::flush;
}

void AdjustmentReport::noTerms(const char* oneLinePrefix) const {
    if (verbosity >= 2)
        std::cout << "LM start, no observations" << std::endl;
    if (verbosity == 1)
        std::cout << oneLinePrefix << "no observations" << std::endl;
}

void AdjustmentReport::singular() const {
    if (verbosity >= 2)
        std::cout << "LM singular S" << std::endl;
    if (verbosity == 1)
        std::cout << '!' << std::flush;
}

// df is positive when f is below f0: with 100 terms, f0 = 900 and f = 400 give F = 2 and df = 3 -
// 2 = 1.
void AdjustmentReport::skip(double f, double f0) const {
    const double F = std::sqrt(f / terms);
    if (verbosity >= 2)
        std::cout << "LM skip, f=" << F << ", df=" << std::sqrt(f0 / terms) - F << std::endl;
    if (verbosity == 1)
        std::cout << '-' << std::flush;
}

void AdjustmentReport::refused(double f, double f0, double lambda) const {
    const double F = std::sqrt(f / terms);
    if (verbosity >= 2)
        std::cout << "LM refused, f=" << F << ", df=" << std::sqrt(f0 / terms) - F << ", lambda=" << lambda
                  << std::endl;
    if (verbosity == 1)
        std::cout << '-' << std::flush;
}

void AdjustmentReport::update(double f, double f0, double da, double db, double alpha, double dot,
                              double grad) const {
    const double F = std::sqrt(f / terms);
    if (verbosity >= 2)
        std::cout << "LM update, f=" << F << ", df=" << std::sqrt(f0 / terms) - F << ", da=" << da
                  << ", db=" << db << ", alpha=" << alpha << ", dot=" << dot << ", grad=" << grad
                  << std::endl;
    if (verbosity == 1)
        std::cout << 'x' << std::flush;
}

void AdjustmentReport::times(Clock::time_point t0, const PhaseTimes& t) const {
    // The block adjustment benchmark reads this line back with sscanf, so labels and order must
    // match its format string.
    if (verbosity >= 3)
        std::cout << "time: " << secondsSince(t0) << " sec (S: " << t.S << " dpa: " << t.dpa
                  << " dpb: " << t.dpb << " line: " << t.line << ")" << std::endl;
}

void AdjustmentReport::end(double fInit, double f0) const {
    if (verbosity >= 2)
        std::cout << "LM end, error " << std::sqrt(f0 / terms) << " per point" << std::endl;
    // The leading space parts the figures from the marks before them.
    if (verbosity == 1)
        std::cout << " " << std::sqrt(2.0 * fInit / terms) << " -> " << std::sqrt(2.0 * f0 / terms)
                  << std::endl;
    if (verbosity >= 2)
        std::cout << "bundle_adjust: " << std::sqrt(fInit / terms) << " -> " << std::sqrt(f0 / terms)
                  << std::endl;
}

}  // namespace SFM
