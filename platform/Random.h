#pragma once

// Whole numbers with equal chances.
class Random {
public:
    virtual ~Random() = default;
    // A number from `low` to `high`, both included.
    virtual int draw(int low, int high) = 0;
};
