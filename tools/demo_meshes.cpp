// Builders of the demo meshes. A solid is first a list of flat faces
// (points counter-clockwise seen from outside) and smooth patches (with
// their own normals and texture coordinates); only at the end is it turned
// into vertices, which are per face on flat faces. Faces share their edges
// exactly (the same points, never a point inside a neighbour's edge), so
// the welded surface is closed.
#include "demo_meshes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace demo_data {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct P3 {
    double x = 0, y = 0, z = 0;
};
struct P2 {
    double x = 0, y = 0;
};
P3 operator+(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 operator-(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 operator*(P3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 Cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
P3 Unit(P3 a) {
    const double l = std::sqrt(Dot(a, a));
    return l > 0 ? a * (1 / l) : a;
}

struct Face {
    std::vector<P3> points;  // counter-clockwise seen from outside
    bool centreFan = false;  // triangulate as a fan from an added centre point (star-shaped outlines)
};

// A curved surface with shared vertices and its own normals.
struct Smooth {
    std::vector<P3> positions;
    std::vector<P3> normals;
    std::vector<P2> uvs;
    std::vector<int> triangles;
};

struct Solid {
    std::vector<Face> faces;
    std::vector<Smooth> smooth;

    void Add(const Solid& other) {
        faces.insert(faces.end(), other.faces.begin(), other.faces.end());
        smooth.insert(smooth.end(), other.smooth.begin(), other.smooth.end());
    }
};

// Moves every point by an orientation-keeping map. Smooth normals are
// turned by rotate, which must be the map's rotation part (smooth patches
// are only ever rotated and moved).
template <class Map, class Rotate>
void MapSolid(Solid& s, Map map, Rotate rotate) {
    for (Face& f : s.faces)
        for (P3& p : f.points) p = map(p);
    for (Smooth& m : s.smooth) {
        for (P3& p : m.positions) p = map(p);
        for (P3& n : m.normals) n = rotate(n);
    }
}

// The z axis turned onto the y axis: (x, y, z) -> (x, -z, y).
P3 ZToY(P3 p) { return {p.x, -p.z, p.y}; }
// A prism built along z whose outline lies in its (x, y): outline x stays
// x, outline y becomes z, and the extrusion runs along -y.
Solid TurnZToY(Solid s) {
    MapSolid(s, ZToY, ZToY);
    return s;
}

// --- triangulation of one flat face ---

double Cross2(P2 o, P2 a, P2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Inside or on the border: a corner on an ear's edge blocks the ear, which
// would otherwise leave a collapsed triangle behind.
bool InsideTriangle(P2 p, P2 a, P2 b, P2 c) {
    const double eps = 1e-12;
    auto same = [](P2 u, P2 v) { return u.x == v.x && u.y == v.y; };
    if (same(p, a) || same(p, b) || same(p, c)) return false;
    return Cross2(a, b, p) > -eps && Cross2(b, c, p) > -eps && Cross2(c, a, p) > -eps;
}

// Ear clipping of a simple counter-clockwise polygon; each step takes the
// ear whose smallest corner is largest, so no sliver appears where a
// better cut exists.
std::vector<int> EarClip(const std::vector<P2>& poly) {
    std::vector<int> left(poly.size());
    for (size_t i = 0; i < poly.size(); ++i) left[i] = int(i);
    std::vector<int> out;
    while (left.size() > 3) {
        int best = -1;
        double bestQuality = -1;
        const int n = int(left.size());
        for (int i = 0; i < n; ++i) {
            const P2 a = poly[left[(i + n - 1) % n]], b = poly[left[i]], c = poly[left[(i + 1) % n]];
            const double area2 = Cross2(a, b, c);
            if (area2 <= 1e-12) continue;
            bool empty = true;
            for (int k = 0; k < n && empty; ++k) {
                if (k == i || k == (i + n - 1) % n || k == (i + 1) % n) continue;
                empty = !InsideTriangle(poly[left[k]], a, b, c);
            }
            if (!empty) continue;
            auto len2 = [](P2 p, P2 q) { return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y); };
            const double longest = std::max({len2(a, b), len2(b, c), len2(c, a)});
            const double quality = area2 / longest;
            if (quality > bestQuality) {
                bestQuality = quality;
                best = i;
            }
        }
        if (best < 0) best = 0;  // not reached for the simple outlines built here
        out.insert(out.end(), {left[(best + n - 1) % n], left[best], left[(best + 1) % n]});
        left.erase(left.begin() + best);
    }
    out.insert(out.end(), {left[0], left[1], left[2]});
    return out;
}

MeshVertex MakeVertex(P3 p, P3 n, double u, double v) {
    MeshVertex m;
    m.Position = KIVVector3(float(p.x), float(p.y), float(p.z));
    n = Unit(n);
    m.Normal = KIVVector3(float(n.x), float(n.y), float(n.z));
    m.U = float(std::min(1.0, std::max(0.0, u)));
    m.V = float(std::min(1.0, std::max(0.0, v)));
    return m;
}

// Flat faces get their own vertices with the face normal and texture
// coordinates spread over the face's extent in its plane ([0, 1] both ways;
// u runs along x on horizontal faces, along the face on upright ones).
void EmitFace(const Face& f, DemoMesh& out) {
    P3 newell;
    const size_t n = f.points.size();
    for (size_t i = 0; i < n; ++i) {
        const P3 a = f.points[i], b = f.points[(i + 1) % n];
        newell = newell + P3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
    }
    const P3 normal = Unit(newell);
    const P3 reference = std::fabs(normal.z) > 0.9 ? P3{0, 1, 0} : P3{0, 0, 1};
    const P3 e1 = Unit(Cross(reference, normal));
    const P3 e2 = Cross(normal, e1);

    std::vector<P3> points = f.points;
    std::vector<int> triangles;
    if (f.centreFan) {
        P3 centre;
        for (const P3& p : f.points) centre = centre + p;
        points.push_back(centre * (1.0 / double(n)));
        for (size_t i = 0; i < n; ++i) triangles.insert(triangles.end(), {int(n), int(i), int((i + 1) % n)});
    } else {
        std::vector<P2> flat;
        for (const P3& p : f.points) flat.push_back({Dot(p, e1), Dot(p, e2)});
        triangles = EarClip(flat);
    }
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const P3& p : points) {
        const double c[2] = {Dot(p, e1), Dot(p, e2)};
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    const int base = int(out.vertices.size());
    for (const P3& p : points) {
        const double u = (Dot(p, e1) - lo[0]) / (hi[0] - lo[0]);
        const double v = (Dot(p, e2) - lo[1]) / (hi[1] - lo[1]);
        out.vertices.push_back(MakeVertex(p, normal, u, v));
    }
    for (int t : triangles) out.indices.push_back(base + t);
}

DemoMesh ToMesh(const Solid& s) {
    DemoMesh out;
    for (const Face& f : s.faces) EmitFace(f, out);
    for (const Smooth& m : s.smooth) {
        const int base = int(out.vertices.size());
        for (size_t i = 0; i < m.positions.size(); ++i)
            out.vertices.push_back(MakeVertex(m.positions[i], m.normals[i], m.uvs[i].x, m.uvs[i].y));
        for (int t : m.triangles) out.indices.push_back(base + t);
    }
    return out;
}

// --- solids ---

// Regular polygon outline, counter-clockwise, first corner at phase degrees.
std::vector<P2> RegularOutline(int sides, double radius, double phaseDegrees = 0) {
    std::vector<P2> o;
    for (int i = 0; i < sides; ++i) {
        const double a = (phaseDegrees + 360.0 * i / sides) * kPi / 180;
        o.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    return o;
}

std::vector<P2> Rectangle(double sx, double sy) {
    return {{-sx / 2, -sy / 2}, {sx / 2, -sy / 2}, {sx / 2, sy / 2}, {-sx / 2, sy / 2}};
}

// Straight prism over a counter-clockwise outline from z0 to z1 (> z0).
// Smooth sides take radial normals (for circle outlines around the origin).
Solid Prism(const std::vector<P2>& outline, double z0, double z1, bool centreFanCaps,
            bool smoothSides = false) {
    Solid s;
    const size_t n = outline.size();
    Face bottom, top;
    bottom.centreFan = top.centreFan = centreFanCaps;
    for (size_t i = 0; i < n; ++i) {
        top.points.push_back({outline[i].x, outline[i].y, z1});
        bottom.points.push_back({outline[n - 1 - i].x, outline[n - 1 - i].y, z0});
    }
    s.faces.push_back(bottom);
    s.faces.push_back(top);
    if (!smoothSides) {
        for (size_t i = 0; i < n; ++i) {
            const P2 a = outline[i], b = outline[(i + 1) % n];
            s.faces.push_back(Face{{{a.x, a.y, z0}, {b.x, b.y, z0}, {b.x, b.y, z1}, {a.x, a.y, z1}}});
        }
        return s;
    }
    Smooth side;
    for (size_t j = 0; j <= n; ++j) {  // the seam column repeats column 0 with u = 1
        const P2 p = outline[j % n];
        const P3 normal = Unit(P3{p.x, p.y, 0});
        const double u = double(j) / double(n);
        side.positions.insert(side.positions.end(), {{p.x, p.y, z0}, {p.x, p.y, z1}});
        side.normals.insert(side.normals.end(), {normal, normal});
        side.uvs.insert(side.uvs.end(), {{u, 0}, {u, 1}});
    }
    for (int j = 0; j < int(n); ++j) {
        const int b0 = 2 * j, t0 = 2 * j + 1, b1 = 2 * j + 2, t1 = 2 * j + 3;
        side.triangles.insert(side.triangles.end(), {b0, b1, t1, b0, t1, t0});
    }
    s.smooth.push_back(side);
    return s;
}

Solid Box(double sx, double sy, double sz, double z0) { return Prism(Rectangle(sx, sy), z0, z0 + sz, false); }

// Rings of a regular polygon stacked along z ({z, circumradius}, z rising);
// a ring of radius 0 is an apex. Side panels between rings with equal
// phase are flat (isosceles trapezoids).
Solid Loft(int sides, double phaseDegrees, const std::vector<P2>& rings) {
    Solid s;
    std::vector<std::vector<P3>> ring;
    for (const P2& r : rings) {
        std::vector<P3> points;
        for (const P2& p : RegularOutline(sides, r.y, phaseDegrees)) points.push_back({p.x, p.y, r.x});
        ring.push_back(points);
    }
    const bool fan = sides > 4;
    if (rings.front().y > 0) {
        Face bottom;
        bottom.centreFan = fan;
        for (int i = sides - 1; i >= 0; --i) bottom.points.push_back(ring.front()[i]);
        s.faces.push_back(bottom);
    }
    if (rings.back().y > 0) {
        Face top;
        top.centreFan = fan;
        top.points = ring.back();
        s.faces.push_back(top);
    }
    for (size_t k = 0; k + 1 < rings.size(); ++k)
        for (int i = 0; i < sides; ++i) {
            const int j = (i + 1) % sides;
            const P3 a = ring[k][i], b = ring[k][j], c = ring[k + 1][j], d = ring[k + 1][i];
            if (rings[k].y == 0)
                s.faces.push_back(Face{{a, c, d}});
            else if (rings[k + 1].y == 0)
                s.faces.push_back(Face{{a, b, c}});
            else
                s.faces.push_back(Face{{a, b, c, d}});
        }
    return s;
}

// Latitude-longitude patch of a surface of revolution about z: profile
// points {radius, z} from the bottom pole to the top pole with their
// normals' angles above the equator; u around, v = (z - zLow) / (zHigh - zLow).
struct ProfilePoint {
    double radius, z, latitude;  // latitude in radians
};
Smooth Revolve(const std::vector<ProfilePoint>& profile, int segments) {
    Smooth m;
    const double zLow = profile.front().z, zHigh = profile.back().z;
    const int rows = int(profile.size());
    // A pole row has one vertex per segment, in the middle of it in u; a
    // ring has segments + 1, the last repeating the first with u = 1.
    std::vector<int> first(rows);
    for (int i = 0; i < rows; ++i) {
        first[i] = int(m.positions.size());
        const bool pole = profile[i].radius == 0;
        const int columns = pole ? segments : segments + 1;
        for (int j = 0; j < columns; ++j) {
            const double u = (double(j) + (pole ? 0.5 : 0.0)) / segments;
            const double a = 2 * kPi * double(j) / segments;
            const double r = profile[i].radius, lat = profile[i].latitude;
            m.positions.push_back({r * std::cos(a), r * std::sin(a), profile[i].z});
            m.normals.push_back({std::cos(lat) * std::cos(a), std::cos(lat) * std::sin(a), std::sin(lat)});
            m.uvs.push_back({u, (profile[i].z - zLow) / (zHigh - zLow)});
        }
    }
    for (int i = 0; i + 1 < rows; ++i)
        for (int j = 0; j < segments; ++j) {
            const bool lowPole = profile[i].radius == 0, highPole = profile[i + 1].radius == 0;
            const int a = first[i] + j, b = lowPole ? a : a + 1;
            const int d = first[i + 1] + j, c = highPole ? d : d + 1;
            if (!lowPole) m.triangles.insert(m.triangles.end(), {a, b, c});
            if (!highPole) m.triangles.insert(m.triangles.end(), {a, c, d});
        }
    return m;
}

Solid UVSphere(double r, int rings, int segments) {
    std::vector<ProfilePoint> profile;
    for (int i = 0; i <= rings; ++i) {
        const double lat = -kPi / 2 + kPi * i / rings;
        const double radius = (i == 0 || i == rings) ? 0 : r * std::cos(lat);
        profile.push_back({radius, r * std::sin(lat), lat});
    }
    Solid s;
    s.smooth.push_back(Revolve(profile, segments));
    return s;
}

// Capsule along z from z 0 to length: two hemispheres joined by a band.
Solid CapsuleSolid(double r, double length, int capRings, int segments) {
    std::vector<ProfilePoint> profile;
    for (int i = 0; i <= capRings; ++i) {  // bottom cap, pole to equator
        const double lat = -kPi / 2 + kPi / 2 * i / capRings;
        profile.push_back({i == 0 ? 0 : r * std::cos(lat), r + r * std::sin(lat), lat});
    }
    for (int i = 0; i <= capRings; ++i) {  // top cap, equator to pole
        const double lat = kPi / 2 * i / capRings;
        profile.push_back({i == capRings ? 0 : r * std::cos(lat), length - r + r * std::sin(lat), lat});
    }
    Solid s;
    s.smooth.push_back(Revolve(profile, segments));
    return s;
}

// Spur gear outline: per tooth a root chord, a rising flank, a tip chord
// and a falling flank; tooth j is centred on the angle j * pitch.
constexpr double kGearModule = 0.0625;  // pitch diameter per tooth (metres); equal, so 17 and 18 mesh
constexpr double kGearTipHalf = 0.15;   // half the tip chord, in tooth pitches
constexpr double kGearRootHalf = 0.3;   // half the tooth's base, in tooth pitches
double GearTipRadius(double pitchRadius) { return pitchRadius + kGearModule; }
double GearRootRadius(double pitchRadius) { return pitchRadius - 1.25 * kGearModule; }

std::vector<P2> GearOutline(double pitchRadius, int teeth) {
    const double tip = GearTipRadius(pitchRadius), root = GearRootRadius(pitchRadius);
    const double pitch = 2 * kPi / teeth;
    std::vector<P2> o;
    auto at = [&](double r, double a) { o.push_back({r * std::cos(a), r * std::sin(a)}); };
    for (int j = 0; j < teeth; ++j) {
        const double c = j * pitch;
        at(root, c - kGearRootHalf * pitch);
        at(tip, c - kGearTipHalf * pitch);
        at(tip, c + kGearTipHalf * pitch);
        at(root, c + kGearRootHalf * pitch);
    }
    return o;
}

// Convex hull faces of a few points in general position (no four on a
// face), turned outward from their mean.
Solid ConvexTriangles(const std::vector<P3>& points) {
    Solid s;
    P3 mean;
    for (const P3& p : points) mean = mean + p;
    mean = mean * (1.0 / double(points.size()));
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            for (size_t k = j + 1; k < n; ++k) {
                P3 normal = Cross(points[j] - points[i], points[k] - points[i]);
                const double d = Dot(normal, points[i]);
                bool front = false, back = false;
                for (size_t q = 0; q < n; ++q) {
                    if (q == i || q == j || q == k) continue;
                    const double side = Dot(normal, points[q]) - d;
                    front = front || side > 1e-9;
                    back = back || side < -1e-9;
                }
                if (front && back) continue;
                if (Dot(normal, mean) - d > 0)
                    s.faces.push_back(Face{{points[i], points[k], points[j]}});
                else
                    s.faces.push_back(Face{{points[i], points[j], points[k]}});
            }
    return s;
}

// Flat tray: outer box, rim, inner walls and floor (each face counter-
// clockwise seen from the side it faces).
Solid Tray(double side, double height, double wall) {
    const double o = side / 2, i = o - wall;
    Solid s;
    const P3 ob[4] = {{-o, -o, 0}, {o, -o, 0}, {o, o, 0}, {-o, o, 0}};
    P3 ot[4], it[4], ib[4];
    for (int k = 0; k < 4; ++k) {
        ot[k] = {ob[k].x, ob[k].y, height};
        it[k] = {ob[k].x * i / o, ob[k].y * i / o, height};
        ib[k] = {ob[k].x * i / o, ob[k].y * i / o, wall};
    }
    s.faces.push_back(Face{{ob[3], ob[2], ob[1], ob[0]}});  // bottom, facing down
    s.faces.push_back(Face{{ib[0], ib[1], ib[2], ib[3]}});  // inner floor, facing up
    for (int k = 0; k < 4; ++k) {
        const int n = (k + 1) % 4;
        s.faces.push_back(Face{{ob[k], ob[n], ot[n], ot[k]}});  // outer wall
        s.faces.push_back(Face{{ot[k], ot[n], it[n], it[k]}});  // rim
        s.faces.push_back(Face{{it[k], it[n], ib[n], ib[k]}});  // inner wall, facing the hollow
    }
    return s;
}

// U channel: profile in x (width) and z, along y from -length / 2 to
// +length / 2, its floor dropping by drop toward +y.
Solid Trough(double innerWidth, double wall, double height, double length, double drop) {
    const double o = innerWidth / 2 + wall, i = innerWidth / 2;
    const std::vector<P2> u = {{-o, 0},   {o, 0},     {o, height},  {i, height},
                               {i, wall}, {-i, wall}, {-i, height}, {-o, height}};
    Solid s = TurnZToY(Prism(u, -length / 2, length / 2, false));
    const auto shear = [=](P3 p) { return P3{p.x, p.y, p.z - drop * (p.y + length / 2) / length}; };
    MapSolid(s, shear, [](P3 n) { return n; });
    return s;
}

// (X, Y, Z) -> (Z, X, Y): a cyclic turn, which keeps the orientation.
P3 CycleAxes(P3 p) { return {p.z, p.x, p.y}; }

// Steps rising along +y: width along x, depth along y, height.
Solid Stairs(double width, double depth, double height, int steps) {
    const double run = depth / steps, rise = height / steps;
    // Outline in (y, z), counter-clockwise seen from +x.
    std::vector<P2> outline = {{0, 0}, {depth, 0}};
    for (int k = steps; k >= 1; --k) {
        outline.push_back({run * k, rise * k});
        outline.push_back({run * (k - 1), rise * k});
    }
    // The (y, z) outline extruded along x.
    Solid s = Prism(outline, -width / 2, width / 2, false);
    MapSolid(s, CycleAxes, CycleAxes);
    return s;
}

// Ramp: a right triangle in x and z (rising toward -x), extruded along y.
Solid Wedge(double length, double width, double height) {
    const std::vector<P2> outline = {{-length / 2, 0}, {length / 2, 0}, {-length / 2, height}};
    return TurnZToY(Prism(outline, -width / 2, width / 2, false));
}

std::vector<P2> PlusOutline(double arm, double thickness) {
    const double a = arm / 2, t = thickness / 2;
    return {{a, -t}, {a, t},   {t, t},   {t, a},   {-t, a}, {-t, t},
            {-a, t}, {-a, -t}, {-t, -t}, {-t, -a}, {t, -a}, {t, -t}};
}

Solid Build(int index) {
    switch (index) {
        case 0:
            return Box(100, 100, 1, -0.5);  // ground, top at z 0.5
        case 1:
            return Box(1.4, 2.6, 0.15, -0.15);  // chassis plate under its hubs
        case 2:
            return Box(1, 1, 1, 0);
        case 3: {  // tetrahedron: alternate corners of a 0.4 cube
            const double h = 0.2;
            return ConvexTriangles({{h, h, h}, {h, -h, -h}, {-h, h, -h}, {-h, -h, h}});
        }
        case 4:
            return Box(0.5, 0.5, 0.5, 0);
        case 5:
            return Box(0.8, 0.8, 0.4, 0);
        case 6:
            return Box(0.6, 1, 0.2, 0);
        case 7:
            return Box(0.12, 0.4, 0.7, 0);  // domino
        case 8:
            return Box(0.1, 0.1, 2.2, 0);  // bar along z
        case 9:
            return Box(3, 0.6, 0.2, 0);
        case 10: {  // octahedron
            const double r = 0.3;
            return ConvexTriangles({{r, 0, 0}, {-r, 0, 0}, {0, r, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}});
        }
        case 11:
            return Prism(RegularOutline(6, 0.25), 0, 0.4, true);
        case 12:
            return Stairs(3, 4, 1.5, 5);
        case 13:
            return Wedge(3, 2, 0.6);
        case 14:
            return Loft(4, 45, {{0, 4 * std::sqrt(2.0)}, {0.2, 3.5 * std::sqrt(2.0)}});  // platform
        case 15:
            return Loft(4, 45, {{0, 0.3 * std::sqrt(2.0)}, {0.6, 0}});  // pyramid
        case 16:
            return Prism({{-0.25, 0}, {0.25, 0}, {0, 0.4}}, 0, 0.3, false);  // triangular prism
        case 17:
            return Prism(GearOutline(0.25, 8), 0, 0.2, true);
        case 18:
            return Prism(GearOutline(0.5, 16), 0, 0.2, true);
        case 19:
            return Prism(RegularOutline(8, 0.3), 0, 0.4, true);
        case 20: {  // icosahedron
            const double s = 0.15, g = s * (1 + std::sqrt(5.0)) / 2;
            std::vector<P3> p;
            for (double a : {-s, s})
                for (double b : {-g, g}) p.insert(p.end(), {{0, a, b}, {a, b, 0}, {b, 0, a}});
            return ConvexTriangles(p);
        }
        case 21:
            return TurnZToY(Prism(RegularOutline(24, 0.3), 0, 0.45, true, true));  // cylinder along y
        case 22:
            return Prism(PlusOutline(0.7, 0.2), 0, 0.2, true);
        case 23:
            return Box(0.8, 0.4, 0.4, 0);  // brick, 12 triangles
        case 24:                           // hexagonal barrel along y
            return TurnZToY(Loft(6, 0, {{0, 0.28}, {0.375, 0.35}, {0.75, 0.28}}));
        case 25:
            return Tray(2, 0.8, 0.1);
        case 26:
            return Trough(1, 0.08, 0.35, 2.6, 0.6);
        case 27:
            return Prism(RegularOutline(32, 0.6), 0, 0.1, true, true);  // disc
        case 28:
            return UVSphere(0.25, 12, 16);
        case 29:
            return CapsuleSolid(0.1, 0.5, 3, 12);
        case 30:
            return UVSphere(0.125, 8, 12);
        case 31:
            return Box(0.3, 0.2, 0.1, 0);
        case 32:
            return Loft(4, 45, {{0, 0.2 * std::sqrt(2.0)}, {0.3, 0.1 * std::sqrt(2.0)}});  // frustum
        default:
            return Solid();
    }
}

double Centroid(const DemoMesh& m, int axis) {
    double vol6 = 0, c = 0;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        P3 p[3];
        for (int k = 0; k < 3; ++k) {
            const KIVVector3& q = m.vertices[size_t(m.indices[t + k])].Position;
            p[k] = {q.x, q.y, q.z};
        }
        const double v6 = Dot(p[0], Cross(p[1], p[2]));
        vol6 += v6;
        const double s[3] = {p[0].x + p[1].x + p[2].x, p[0].y + p[1].y + p[2].y, p[0].z + p[1].z + p[2].z};
        c += v6 * s[axis];
    }
    return vol6 != 0 ? c / (4 * vol6) : 0;
}

void AppendI32(std::vector<unsigned char>& out, int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(u >> (8 * k)));
}

}  // namespace

const MeshDesign& MeshDesignOf(int index) {
    static const std::vector<MeshDesign> designs = [] {
        const double deg = kPi / 180;
        std::vector<MeshDesign> s(kMeshCount);
        auto set = [&](int i, const char* name, double x, double y, double z) {
            s[i].name = name;
            s[i].size[0] = x;
            s[i].size[1] = y;
            s[i].size[2] = z;
        };
        auto fixZ = [&](int i, double zMin) {
            s[i].zFixed = true;
            s[i].zMin = zMin;
        };
        set(0, "ground", 100, 100, 1);
        fixZ(0, -0.5);
        set(1, "chassis plate", 1.4, 2.6, 0.15);
        fixZ(1, -0.15);
        s[1].centroidXYOnly = true;
        set(2, "box", 1, 1, 1);
        set(3, "tetrahedron", 0.4, 0.4, 0.4);
        set(4, "cube", 0.5, 0.5, 0.5);
        s[4].maxVertices = 655;  // the instance mesh's 100 copies stay within 16-bit indices
        s[4].exactVertices = 24;
        set(5, "slab", 0.8, 0.8, 0.4);
        set(6, "plank", 0.6, 1, 0.2);
        set(7, "domino", 0.12, 0.4, 0.7);
        set(8, "bar", 0.1, 0.1, 2.2);
        set(9, "long plank", 3, 0.6, 0.2);
        set(10, "octahedron", 0.6, 0.6, 0.6);
        set(11, "hexagonal prism", 0.5, 0.5 * std::sin(60 * deg), 0.4);
        set(12, "stairs", 3, 4, 1.5);
        set(13, "wedge", 3, 2, 0.6);
        set(14, "platform", 8, 8, 0.2);
        for (int i : {12, 13, 14}) {
            fixZ(i, -0.1);
            s[i].centroidXYOnly = true;
        }
        set(15, "square pyramid", 0.6, 0.6, 0.6);
        set(16, "triangular prism", 0.5, 0.4, 0.3);
        // Gear tips: the tip chord of the tooth on each axis is centred on
        // it, so the extent is twice the tip radius times cos(half chord).
        const double tip17 = 2 * (0.25 + kGearModule) * std::cos(kGearTipHalf * 360.0 / 8 * deg);
        const double tip18 = 2 * (0.5 + kGearModule) * std::cos(kGearTipHalf * 360.0 / 16 * deg);
        set(17, "small gear", tip17, tip17, 0.2);
        set(18, "large gear", tip18, tip18, 0.2);
        set(19, "octagonal prism", 0.6, 0.6, 0.4);
        const double ico = 2 * 0.15 * (1 + std::sqrt(5.0)) / 2;
        set(20, "icosahedron", ico, ico, ico);
        set(21, "cylinder", 0.6, 0.45, 0.6);
        set(22, "plus", 0.7, 0.7, 0.2);
        set(23, "brick", 0.8, 0.4, 0.4);
        s[23].exactTriangles = 12;
        set(24, "hexagonal barrel", 0.7, 0.75, 0.7 * std::sin(60 * deg));
        set(25, "open tray", 2, 2, 0.8);
        set(26, "sloped trough", 1.16, 2.6, 0.35 + 0.6);
        set(27, "disc", 1.2, 1.2, 0.1);
        set(28, "sphere", 0.5, 0.5, 0.5);
        set(29, "capsule", 0.2, 0.2, 0.5);
        fixZ(29, 0);
        s[29].centroidXYOnly = true;
        set(30, "small sphere", 0.25, 0.25, 0.25);
        set(31, "small block", 0.3, 0.2, 0.1);
        set(32, "frustum", 0.4, 0.4, 0.3);
        return s;
    }();
    return designs[size_t(index)];
}

DemoMesh BuildDemoMesh(int index) {
    if (index < 0 || index >= kMeshCount) return DemoMesh();
    DemoMesh m = ToMesh(Build(index));
    const MeshDesign& design = MeshDesignOf(index);
    // Centre the volume; a mesh whose z range is part of its design keeps it.
    double shift[3] = {-Centroid(m, 0), -Centroid(m, 1), -Centroid(m, 2)};
    if (design.zFixed) {
        double lowest = 1e300;
        for (const MeshVertex& v : m.vertices) lowest = std::min(lowest, double(v.Position.z));
        shift[2] = design.zMin - lowest;
    }
    for (MeshVertex& v : m.vertices) {
        v.Position.x = float(v.Position.x + shift[0]);
        v.Position.y = float(v.Position.y + shift[1]);
        v.Position.z = float(v.Position.z + shift[2]);
    }
    return m;
}

std::vector<unsigned char> EncodeMeshFile(int32_t n, const std::vector<MeshVertex>& vertices, int32_t m,
                                          const std::vector<int32_t>& indices) {
    std::vector<unsigned char> out;
    AppendI32(out, n);
    const size_t at = out.size();
    out.resize(at + vertices.size() * sizeof(MeshVertex));
    if (!vertices.empty())
        std::memcpy(out.data() + at, vertices.data(), vertices.size() * sizeof(MeshVertex));
    AppendI32(out, m);
    for (int32_t i : indices) AppendI32(out, i);
    return out;
}

std::vector<unsigned char> EncodeMeshFile(const std::vector<MeshVertex>& vertices,
                                          const std::vector<int32_t>& indices) {
    return EncodeMeshFile(int32_t(vertices.size()), vertices, int32_t(indices.size()), indices);
}

}  // namespace demo_data
