// The demo's start-up data: decoding the home texture and a 1024 x 1024
// run-length image, parsing the 33 mesh files, and the whole mesh and shape
// loading of start-up (files, shapes, arrow and instance meshes).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KIV_Demo.h"
#include "Texture.h"
#include "tga_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns an empty vector when the file cannot be opened, which main uses to detect missing data.
// Binary mode keeps the bytes untranslated.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return bytes;
}

template <class Op>
double MedianMs(int reps, Op op) {
    // Each repetition is timed on its own, so a few slow outliers barely move the result. For an
    // even count this takes the upper of the two middle values: 50 repetitions give t[25]. reps
    // must be at least 1.
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        const auto start = Clock::now();
        op();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main() {
    const std::string dir = KIV_DEMO_DIR;
    const std::vector<unsigned char> home = ReadFile(dir + "/Texture/kivhome.tga");

    // Runs of 1 to 16 pixels with a few colours: between the best and the
    // worst case of a real texture.
    demo_data::RGBAImage big = demo_data::MakeImage(1024, 1024, 0, 0, 0);
    // A fixed seed makes the image, and so the encoded size, the same on every run.
    std::mt19937 random(5);
    for (size_t p = 0; p < size_t(1024) * 1024;) {
        const size_t run = 1 + random() % 16;
        const uint8_t c = uint8_t(random());
        // The inner loop advances p for the outer one, and its second test cuts the last run at
        // the image's end. Channels wrap at 256: c = 200 gives 200, 240, 24, 64.
        for (size_t k = 0; k < run && p < size_t(1024) * 1024; ++k, ++p)
            for (int ch = 0; ch < 4; ++ch) big.rgba[4 * p + size_t(ch)] = uint8_t(c + 40 * ch);
    }
    const std::vector<unsigned char> bigFile = demo_data::EncodeTGA(big, demo_data::TGAEncoding::Rle32);

    std::vector<std::vector<unsigned char>> meshes;
    size_t meshBytes = 0;
    // Files are read up front, so the parse timing below covers memory work only, without disk
    // access.
    for (int i = 0; i < kDemoShapeCount; ++i) {
        meshes.push_back(ReadFile(dir + "/GL_Media/" + std::to_string(i) + ".md"));
        meshBytes += meshes.back().size();
    }
    if (home.empty() || meshBytes == 0) {
        std::printf("the demo data are missing from %s\n", dir.c_str());
        return 1;
    }

    std::printf("%-44s %10s %10s\n", "work", "bytes", "median ms");
    const double homeMs = MedianMs(50, [&] { DecodeTGA(home.data(), home.size()); });
    std::printf("%-44s %10zu %10.3f\n", "DecodeTGA kivhome.tga (256^2, RLE 24-bit)", home.size(), homeMs);
    const double bigMs = MedianMs(20, [&] { DecodeTGA(bigFile.data(), bigFile.size()); });
    std::printf("%-44s %10zu %10.3f\n", "DecodeTGA 1024^2 RLE 32-bit", bigFile.size(), bigMs);
    // One sample parses the whole set, reusing m from file to file, so the figure is a total and
    // not a time per file.
    const double parseMs = MedianMs(50, [&] {
        MeshData m;
        for (const auto& bytes : meshes) ReadMeshFile(bytes.data(), bytes.size(), m);
    });
    std::printf("%-44s %10zu %10.3f\n", "ReadMeshFile of the 33 mesh files", meshBytes, parseMs);
    // A fresh demo per repetition makes every load start from nothing; its construction and
    // destruction fall inside the timing, as does reading the files.
    const double loadMs = MedianMs(7, [&] {
        auto demo = std::make_unique<KIVDemo>();
        demo->dataDir = (dir + "/").c_str();
        demo->LoadMeshShape();
    });
    std::printf("%-44s %10s %10.3f\n", "LoadMeshShape (files, shapes, arrow, instances)", "", loadMs);
    return 0;
}
