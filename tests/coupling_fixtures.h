// Scenes of water and bodies for the coupling and surface suites and the
// fluid benchmark: a world with a static open box, a fluid in it, and the
// checks the suites share on triangle surfaces.
#pragma once

#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "KIVFluid.h"
#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "fluid_fixtures.h"
#include "world_fixtures.h"

namespace coupling_fixtures {

// A world with a static open box: a floor whose top is at z = 0 and four
// walls, all static boxes of the given thickness, around an inner space of
// inner x inner reaching height above the floor; and one water fluid.
struct Pool {
    static constexpr float kThickness = 0.2f;

    KIVWorld w;
    KIVShape floorShape, wallAlongY, wallAlongX;
    KIVRigidBody* floor = nullptr;
    std::vector<KIVRigidBody*> walls;
    KIVFluid* fluid = nullptr;
    float inner, height;

    explicit Pool(float innerSize = 1, float wallHeight = 2) : inner(innerSize), height(wallHeight) {
        const float t = kThickness, half = inner / 2, outer = half + t;
        world_fixtures::BuildBox(floorShape, outer, outer, t / 2);
        world_fixtures::BuildBox(wallAlongY, t / 2, outer, height / 2);
        world_fixtures::BuildBox(wallAlongX, half, t / 2, height / 2);
        floor = Static(floorShape, Vector(0, 0, -t / 2));
        walls.push_back(Static(wallAlongY, Vector(-half - t / 2, 0, height / 2)));
        walls.push_back(Static(wallAlongY, Vector(half + t / 2, 0, height / 2)));
        walls.push_back(Static(wallAlongX, Vector(0, -half - t / 2, height / 2)));
        walls.push_back(Static(wallAlongX, Vector(0, half + t / 2, height / 2)));
        fluid = static_cast<KIVFluid*>(w.AddFluid());
    }
    KIVRigidBody* Static(KIVShape& shape, const Vector& at) {
        KIVRigidBody* b = w.AddRigidBody(shape);
        b->SetPosition(at);
        b->SetBeStatic(true);
        return b;
    }
    // An nx x ny x nz lattice of the given spacing centred over the floor,
    // its lowest layer at height z.
    void Water(int nx, int ny, int nz, float spacing, float z) {
        const Vector origin(-0.5f * spacing * float(nx - 1), -0.5f * spacing * float(ny - 1), z);
        fluid_fixtures::Lattice(*fluid, nx, ny, nz, spacing, origin);
    }
    // Whether every particle centre lies in the inner space (walls and
    // floor excluded; the open top is not a bound).
    bool AllInside() const {
        const float half = inner / 2;
        for (int i = 0; i < fluid->Particles.count; ++i) {
            const Vector& p = fluid->Particles[i]->Position;
            if (!(p.x > -half && p.x < half && p.y > -half && p.y < half && p.z > 0)) return false;
        }
        return true;
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) w.DirectStep();
    }
};

// --- triangle surfaces ---

// Vertex ids after welding every position within tol of an earlier one.
struct Welded {
    std::vector<int> ids;  // three per triangle
    int vertices = 0;
};

inline Welded Weld(const KIVMesh& mesh, float tol = 1e-5f) {
    Welded out;
    std::map<std::tuple<long, long, long>, std::vector<std::pair<KIVVector3, int>>> grid;
    const float cell = 4 * tol;
    for (int t = 0; t < mesh.Triangles.count; ++t)
        for (int k = 0; k < 3; ++k) {
            const KIVVector3& p = mesh.Triangles.items[t].Vertex[k].Position;
            const long x = long(std::floor(p.x / cell)), y = long(std::floor(p.y / cell)),
                       z = long(std::floor(p.z / cell));
            int id = -1;
            for (long dx = -1; dx <= 1 && id < 0; ++dx)
                for (long dy = -1; dy <= 1 && id < 0; ++dy)
                    for (long dz = -1; dz <= 1 && id < 0; ++dz) {
                        auto it = grid.find({x + dx, y + dy, z + dz});
                        if (it == grid.end()) continue;
                        for (const auto& e : it->second) {
                            const float ex = e.first.x - p.x, ey = e.first.y - p.y, ez = e.first.z - p.z;
                            if (ex * ex + ey * ey + ez * ez <= tol * tol) {
                                id = e.second;
                                break;
                            }
                        }
                    }
            if (id < 0) {
                id = out.vertices++;
                grid[{x, y, z}].push_back({p, id});
            }
            out.ids.push_back(id);
        }
    return out;
}

// Directed edges without a reversed partner (counted with multiplicity;
// edges of a triangle collapsed by welding cancel out). 0 for a closed,
// consistently oriented surface.
inline int UnpairedEdges(const Welded& w) {
    std::map<std::pair<int, int>, int> balance;
    for (size_t t = 0; t + 2 < w.ids.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const int a = w.ids[t + k], b = w.ids[t + (k + 1) % 3];
            if (a == b) continue;
            if (a < b)
                ++balance[{a, b}];
            else
                --balance[{b, a}];
        }
    int unpaired = 0;
    for (const auto& e : balance) unpaired += std::abs(e.second);
    return unpaired;
}

// Sum of P . (Q x S) / 6: positive when the triangles face outward.
inline double SignedVolume(const KIVMesh& mesh) {
    double v = 0;
    for (int t = 0; t < mesh.Triangles.count; ++t) {
        const MeshTriangle& tri = mesh.Triangles.items[t];
        const KIVVector3 &p = tri.Vertex[0].Position, &q = tri.Vertex[1].Position,
                         &s = tri.Vertex[2].Position;
        v += (double(p.x) * (double(q.y) * s.z - double(q.z) * s.y) +
              double(p.y) * (double(q.z) * s.x - double(q.x) * s.z) +
              double(p.z) * (double(q.x) * s.y - double(q.y) * s.x)) /
             6;
    }
    return v;
}

// Every triangle, bit for bit.
inline std::vector<float> MeshBits(const KIVMesh& mesh) {
    const float* f = reinterpret_cast<const float*>(mesh.Triangles.items);
    return std::vector<float>(f, f + size_t(mesh.Triangles.count) * sizeof(MeshTriangle) / sizeof(float));
}

}  // namespace coupling_fixtures
