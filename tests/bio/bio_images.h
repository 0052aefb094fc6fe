// Synthetic images for the biometric tests, encoded in memory as binary
// PGM (grey) or PPM (colour), both of which the engine's decoder reads.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;

    GreyImage(int w, int h, uint8_t fill = 0) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
    uint8_t &at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
    // Each pixel from f(x, y) in 0..1.
    static GreyImage Draw(int w, int h, const std::function<double(int, int)> &f)
    {
        GreyImage g(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v = f(x, y);
                v = v < 0 ? 0 : v > 1 ? 1 : v;
                g.at(x, y) = static_cast<uint8_t>(std::lround(v * 255.0));
            }
        return g;
    }
    std::string Pgm() const
    {
        char head[64];
        int n = std::snprintf(head, sizeof head, "P5\n%d %d\n255\n", width, height);
        std::string out(head, static_cast<size_t>(n));
        out.append(reinterpret_cast<const char *>(px.data()), px.size());
        return out;
    }
};

// Colour pixels (3 bytes each) as binary PPM.
inline std::string Ppm(int width, int height, const std::vector<uint8_t> &rgb)
{
    char head[64];
    int n = std::snprintf(head, sizeof head, "P6\n%d %d\n255\n", width, height);
    std::string out(head, static_cast<size_t>(n));
    out.append(reinterpret_cast<const char *>(rgb.data()), rgb.size());
    return out;
}

inline const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// An eye: a dark pupil in the middle, a band of texture around it whose
// pattern is set by seed and turned by rotation radians, a plain surround.
inline GreyImage EyeImage(int size, uint32_t seed, double rotation)
{
    constexpr int kWaves = 12;
    double amp[kWaves], freq[kWaves], phase[kWaves], radial[kWaves];
    uint32_t s = seed;
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) / 16777216.0;
    };
    for (int k = 0; k < kWaves; ++k) {
        amp[k] = 0.02 + 0.03 * next();
        freq[k] = 6 + static_cast<int>(next() * 40);
        phase[k] = next() * 6.283185307179586;
        radial[k] = 0.2 + 0.6 * next();
    }
    double c = size / 2.0;
    return GreyImage::Draw(size, size, [&](int x, int y) {
        double dx = x - c, dy = y - c;
        double r = std::sqrt(dx * dx + dy * dy);
        if (r < size * 0.06)
            return 0.08;
        if (r > size * 0.26)
            return 0.75;
        double t = std::atan2(dy, dx) - rotation;
        double v = 0.5;
        for (int k = 0; k < kWaves; ++k)
            v += amp[k] * std::sin(freq[k] * t + phase[k] + radial[k] * r);
        return v;
    });
}
