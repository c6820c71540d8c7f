#pragma once

// What the Poisson solver needs of its caller: a source of oriented points that it can read from
// the start as often as it needs, and a progress sink. Mesh building implements both over its
// clouds and its progress callback; they are declared here, with the solver, so that the caller
// depends on the solver and not the other way round.

class PoissonPointStreamInterface {
public:
    virtual ~PoissonPointStreamInterface() = default;
    // Starts again from the first point.
    virtual void reset() = 0;
    // The next point: position and normal in the solver's unit cube [0, 1]^3 and the point's
    // colour. False when no point is left; the outputs are then unspecified.
    virtual bool nextPoint(float point[3], float normal[3], unsigned char colour[3]) = 0;
};

class PoissonProgressInterface {
public:
    virtual ~PoissonProgressInterface() = default;
    // Progress in percent, 0 to 100. May throw to cancel (the caller's cancel exception passes
    // through the solver unchanged).
    virtual void progress(double percent) = 0;
};
