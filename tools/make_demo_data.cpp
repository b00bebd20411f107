// Writes the demonstration program's data into a program folder:
//   GL_Media/0.md ... 32.md   meshes
//   Texture/*.tga             body, smoke and font textures
//   Texture/font.cfg          glyph advances
// Usage: make_demo_data PROGRAM_FOLDER FONT_FILE
// The same inputs give the same bytes. A mesh that fails the audit or that
// the engine's shape builder refuses stops it with a message naming the
// mesh and the reason, and exit status 1.
#include <KIV/KIVShape.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_font.h"
#include "demo_meshes.h"
#include "demo_palette.h"
#include "demo_textures.h"
#include "mesh_audit.h"

namespace {

using namespace demo_data;

// Relative agreement of the audit's volume and the engine's.
constexpr double kVolumeTolerance = 1e-4;
// Box and centroid agreement with the design (metres).
constexpr double kPlaceTolerance = 1e-4;

// True only when every byte was written and the close succeeded; main stops with status 1 on
// false. The "wb" mode replaces an existing file and keeps the bytes untranslated.
bool WriteFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.string().c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the test so that it runs even after a short write. It can itself
    // fail, since buffered bytes may reach the disk only here.
    return std::fclose(f) == 0 && ok;
}

// Empty when mesh i is what its design says and the engine builds it.
std::string CheckMesh(int i, const DemoMesh& m) {
    const MeshDesign& design = MeshDesignOf(i);
    const int triangles = int(m.indices.size() / 3);
    // The audit must come first: it checks the index range and that the volume is positive, which
    // the shape builder call and the relative volume test below rely on.
    const MeshAudit a = AuditMesh(m.vertices.data(), int(m.vertices.size()), m.indices.data(), triangles);
    if (!a.fault.empty()) return a.fault;
    // Each message is cut to fit this buffer and copied into the returned string, so the buffer
    // may go out of scope.
    char why[200];
    if (int(m.vertices.size()) > design.maxVertices) {
        std::snprintf(why, sizeof why, "%zu vertices, at most %d allowed", m.vertices.size(),
                      design.maxVertices);
        return why;
    }
    // A design count of 0 means the count is free, so each one is compared only when set.
    if ((design.exactVertices != 0 && int(m.vertices.size()) != design.exactVertices) ||
        (design.exactTriangles != 0 && triangles != design.exactTriangles)) {
        std::snprintf(why, sizeof why, "%zu vertices and %d triangles", m.vertices.size(), triangles);
        return why;
    }
    for (int k = 0; k < 3; ++k) {
        const double extent = a.boxMax[k] - a.boxMin[k];
        if (std::fabs(extent - design.size[k]) > kPlaceTolerance) {
            std::snprintf(why, sizeof why, "extent %.6f along axis %d, designed %.6f", extent, k,
                          design.size[k]);
            return why;
        }
        // x and y must be centred on every mesh; z is exempt only where the design sets
        // centroidXYOnly.
        const bool centred = k < 2 || !design.centroidXYOnly;
        if (centred && std::fabs(a.centroid[k]) > kPlaceTolerance) {
            std::snprintf(why, sizeof why, "centroid %.6f along axis %d", a.centroid[k], k);
            return why;
        }
    }
    // The z extent has already passed, so fixing the bottom fixes the top too, within the
    // tolerances.
    if (design.zFixed && std::fabs(a.boxMin[2] - design.zMin) > kPlaceTolerance) {
        std::snprintf(why, sizeof why, "bottom at z %.6f, designed %.6f", a.boxMin[2], design.zMin);
        return why;
    }
    KIVShape shape;
    if (!shape.Initialize(reinterpret_cast<const unsigned char*>(m.vertices.data()), int(sizeof(MeshVertex)),
                          m.indices.data(), triangles)) {
        return "the shape builder refuses it";
    }
    const double volume = shape.GetVolume();
    // The tolerance scales with the volume: at 2 cubic metres the two results may differ by
    // 0.0002.
    if (std::fabs(volume - a.volume) > kVolumeTolerance * a.volume) {
        std::snprintf(why, sizeof why, "the shape's volume %.6f differs from the mesh's %.6f", volume,
                      a.volume);
        return why;
    }
    return "";
}

}  // namespace

// Exit status is 2 for wrong arguments, 1 for a failed check or write, and 0 when everything was
// written. Files written before a failure stay in place.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_demo_data PROGRAM_FOLDER FONT_FILE\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::error_code error;
    // With an error_code these calls report failure without throwing, and existing folders are no
    // failure. A folder that could not be made shows up when the first file in it cannot be
    // opened.
    std::filesystem::create_directories(root / "GL_Media", error);
    std::filesystem::create_directories(root / "Texture", error);

    for (int i = 0; i < kMeshCount; ++i) {
        const DemoMesh m = BuildDemoMesh(i);
        // Checked before writing, so a bad mesh never replaces its file.
        const std::string fault = CheckMesh(i, m);
        if (!fault.empty()) {
            std::fprintf(stderr, "make_demo_data: mesh %d (%s): %s\n", i, MeshDesignOf(i).name,
                         fault.c_str());
            return 1;
        }
        const auto path = root / "GL_Media" / (std::to_string(i) + ".md");
        if (!WriteFile(path, EncodeMeshFile(m.vertices, m.indices))) {
            std::fprintf(stderr, "make_demo_data: cannot write %s\n", path.string().c_str());
            return 1;
        }
    }

    const FontData font = BuildFont(argv[2]);
    if (!font.fault.empty()) {
        std::fprintf(stderr, "make_demo_data: font: %s\n", font.fault.c_str());
        return 1;
    }
    for (int i = 0; i < kTextureFileCount; ++i) {
        const TextureDesign& design = kTextureDesigns[i];
        // The last table entry, index 6, is the font strip, for which BuildTexture would return an
        // empty image; 0 to 5 are drawn in code.
        const RGBAImage image = i == kTextureFileCount - 1 ? font.strip : BuildTexture(i);
        const auto path = root / "Texture" / design.file;
        if (!WriteFile(path, EncodeTGA(image, design.encoding))) {
            std::fprintf(stderr, "make_demo_data: cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    const auto cfg = root / "Texture" / "font.cfg";
    if (!WriteFile(cfg, font.metrics)) {
        std::fprintf(stderr, "make_demo_data: cannot write %s\n", cfg.string().c_str());
        return 1;
    }
    return 0;
}
