// The demonstration program's application object and its records.
//
// KIVDemo holds the world by value, the demo shapes and render meshes by
// index, the camera, the input lists, the textures and the overlay font,
// and every mode of the program. Its frame driver Render (one call per
// displayed frame) draws the scene and the overlay through a DemoDraw,
// advances the world by the frame's time and applies the frame's input.
// Nothing here includes OpenGL: the program hands it a GLDemoDraw, the
// tests and benchmarks a DemoDrawRecorder.
//
// Where it lives:
//   KIV_Demo.cpp          construction, start-up, resize, input lists, cores
//   KIV_Demo_Frame.cpp    Render and its statistics and benchmark steps
//   KIV_Demo_Camera.cpp   camera, views, picking and dragging, shooting
//   KIV_DemoScene.cpp     the scene catalogue, the terrain, the benchmark list
//   KIV_Demo_Render.cpp   bodies, stencil shadows, joints
//   KIV_Demo_Mesh.cpp     mesh files, demo shapes, arrow cone, instance mesh
//   KIV_Demo_UI.cpp, KIV_Demo_Vehicle.cpp, KIV_Demo_Break.cpp,
//   KIV_Demo_Force.cpp, KIV_Demo_Fluid.cpp: the buttons and panels, the
//                         vehicle and custom joints, breakage, the force
//                         display and the fluid drawing, called at their
//                         places in the frame
//
// Threads: everything runs on the program's one thread; the world uses its
// workers only inside Update and Step.
#pragma once

#include <KIV/Array.h>
#include <KIV/IKIVFluid.h>
#include <KIV/IKIVJoint.h>
#include <KIV/IKIVShape.h>
#include <KIV/KIVMesh.h>
#include <KIV/KIVString.h>
#include <KIV/KIVWorld.h>
#include <KIV/Vector.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DemoDraw.h"
#include "DemoFluid.h"
#include "DemoUI.h"
#include "GLFont.h"
#include "Texture.h"

class IKIVContact;

// One render mesh. A new record is empty: no vertices, no indices, counts 0.
// The vectors always hold exactly vertexCount vertices and 3 * triangleCount
// indices, and every index is below vertexCount.
struct MeshData {
    std::vector<MeshVertex> vertices;    // position, normal, u, v (the file's 32-byte record)
    std::vector<int32_t> indices;        // three per triangle
    std::vector<uint16_t> shortIndices;  // the same, cut to their low 16 bits, for 16-bit drawing
    int vertexCount = 0;
    int triangleCount = 0;

    void Clear();
    // shortIndices from indices.
    void BuildShortIndices();
};

// Parses a mesh file held in memory (little-endian, no header): N (int32),
// N vertex records of 8 floats (position, normal, u, v), M (int32), M int32
// indices; triangles are M / 3, a remainder index is not used. The file must
// be exactly 8 + 32 N + 4 M bytes, N and M not negative, and every used index
// in [0, N); otherwise, and for null bytes, mesh is left empty and the result
// is false.
bool ReadMeshFile(const unsigned char* bytes, size_t size, MeshData& mesh);

// The data directory of a program started as argv0: everything up to and
// including its last '/'. Without a '/' (started through PATH) the folder of
// /proc/self/exe, and "" when that cannot be read.
std::string DataDirFromArgv0(const char* argv0);

constexpr int kDemoShapeCount = 33;  // demo shapes and mesh files 0 to 32

// The six body and smoke textures, by their index in KIVDemo::textures.
enum DemoTexture : int {
    kTextureHome = 0,
    kTextureCorner = 1,
    kTextureSection = 2,
    kTextureWheel = 3,
    kTextureForce = 4,
    kTextureSmoke = 5,
    kTextureCount = 6,
};

// The scenes, by the index of their buttons. Values above
// FLUID_PARTICLES_10K other than RUN_BENCHMARK build only the ground.
enum SCENE : int {
    CLASSIC_SCENE = 0,
    STACK = 1,
    STACK_AGAIN = 2,
    BOUNCING_DOMINO = 3,
    FALLING_TO_STAIRS = 4,
    COMPLEX_SHAPES = 5,
    JOINT_SCENE = 6,
    SHAPE_OPERATION = 7,
    CRUCIAL_SITUATION = 8,
    ACCURATE_FORCE = 9,
    FLUID_WATER = 10,
    FLUID_SMOKE = 11,
    OBJECTS_1K = 12,
    FLUID_PARTICLES_10K = 13,
    RUN_BENCHMARK = 14,
};
constexpr int kSceneButtonCount = 14;  // CLASSIC_SCENE .. FLUID_PARTICLES_10K

// --- input ---

// One key or mouse button: what, for how many frames, where the mouse was.
struct KeyState {
    int code = 0;        // key byte, GLUT special key + 100, or mouse button
    int frames = 0;      // 1 in the frame after the press, + 1 per held frame up to kMaxKeyFrames
    int x = -1, y = -1;  // mouse position at the press, window pixels
};

// Codes of KeyState: character keys are their byte (case-sensitive).
constexpr int kLeftButton = 0;
constexpr int kMiddleButton = 1;
constexpr int kRightButton = 2;
constexpr int kSpecialKeyBase = 100;  // GLUT special key k is code k + 100
constexpr int kArrowLeft = 200, kArrowUp = 201, kArrowRight = 202, kArrowDown = 203;
constexpr int kMaxHeldKeys = 3;  // a fourth simultaneous key or button is not recorded
constexpr int kMaxKeyFrames = 1000;

struct IntPoint {
    int x = -1, y = -1;
};

// The derived states of the input lists; each scans from the front and
// stops at the first entry of the code.
// Pressed: held with frames 1 (the first frame after the press).
bool KeyPressed(const Array<KeyState>& held, int code);
// Held: held with frames above 1, so from the second frame on.
bool KeyHeld(const Array<KeyState>& held, int code);
// The press position of the first held entry of the code, else of the
// first released one, else (-1, -1).
IntPoint PressPosition(const Array<KeyState>& held, const Array<KeyState>& released, int code);

// --- camera ---

// The orbit camera: the eye circles the target at distance, pitch degrees
// above the horizon, yaw degrees around the vertical; pan moves eye and
// target together.
struct Camera {
    static constexpr float kPitchLimit = 89;         // degrees
    static constexpr float kPixelsPerDegree = 3;     // orbit
    static constexpr float kZoomRate = 0.125f;       // distance per second per unit of speed, per 10 m
    static constexpr float kZoomSpeed = 90;          // while 'z' or 'x' is held
    static constexpr float kZoomBrake = 380;         // speed lost per second after release
    static constexpr float kMinZoomBrake = 0.1f;     // speed lost per frame at least
    static constexpr float kMinDistance = 0.5f;      // metres
    static constexpr float kPanRate = 15;            // per second, scaled by distance / 15
    static constexpr float kPanScale = 0.06666667f;  // 1 / 15

    Vector eye;     // before pan, relative to target
    Vector target;  // look-at point before pan; nothing moves it
    Vector up = Vector(0, 0, 1);
    Vector pan = Vector(2, 2, 0);  // added to eye and target for the view
    float distance = 20;           // of eye from the origin
    float pitch = 30;              // degrees, within [-89, 89]
    float yaw = 210;               // degrees, unbounded
    float zoomSpeed = 0;
    // The owner's input lists (never null).
    const Array<KeyState>* heldKeys;
    const Array<KeyState>* releasedKeys;

    // The default camera, its eye computed from the defaults.
    Camera(const Array<KeyState>& held, const Array<KeyState>& released);

    // One frame: orbit while the left button is held (3 pixels a degree from
    // its press position), keep the angles at its release, zoom, pan with
    // 'w', 's', 'a', 'd', zoom with 'z' and 'x'. mouse is the latest mouse
    // position handed to the buttons.
    void Update(float dt, IntPoint mouse);

    // Eye and target with the pan: the view of the frame.
    Vector ViewEye() const { return eye + pan; }
    Vector ViewTarget() const { return target + pan; }
};

// --- frame, benchmark, overlay ---

// Frame timing; milliseconds of the demo's clock.
struct FrameCounter {
    int64_t startMs = 0;        // end of InitApp
    int64_t lastMs = 0;         // the previous frame
    int64_t nowMs = 0;          // the current frame's statistics
    int64_t windowStartMs = 0;  // start of the current one-second window
    int framesInWindow = 0;
    float rate = 0;  // frames per second of the last closed window
};

// One benchmark entry.
struct MarkSceneDesc {
    SCENE scene = CLASSIC_SCENE;
    int maxSteps = 0;  // the entry ends on the frame its steps exceed this
    int steps = 0;
    int timeMs = 0;  // summed phase milliseconds of its frames
    float weight = 1.0f;
};

// One queued overlay text.
struct TextItem {
    KIVString text;
    float x = 0, y = 0;  // window pixels, origin top-left
};

// The right-button drag: the body grabbed and where.
struct DragState {
    IKIVRigidBody* body = nullptr;  // null when nothing is dragged
    Vector point;                   // world point hit at the press
    Vector bodyPoint;               // that point in the body's axes from its mass centre (w 0)
    Vector current;                 // where that body point is now
    Vector target;                  // the drag target of the last held frame
    KIVCastRayInfo info;            // the press's ray cast
};

// The vehicle of the joint scene (built and driven by SetupCarJoint and
// UpdateCar).
struct Vehicle {
    IKIVRigidBody* wheels[4] = {};  // corners (1, 1), (-1, 1), (-1, -1), (1, -1); 0, 1 steered, 2, 3 driven
    IKIVRigidBody* chassis = nullptr;
    IKIVJoint* axleJoints[4][2] = {};        // [i][0] at +0.5 along the axle, [i][1] at -0.5
    KIVVector axle = KIVVector(0, 1, 0, 0);  // in each wheel's model frame
};

// The joint scene's point-on-segment joint: a point fixed in body A kept on
// a segment fixed in body B, by the two rows of a custom contact that
// OnPreSolve rewrites before every solve. Inactive while world is null.
struct KIVJoint_PointOnLineSegment {
    IKIVWorld* world = nullptr;
    IKIVRigidBody* bodyA = nullptr;
    KIVVector pointA;  // in A's body frame, from its mass centre
    IKIVRigidBody* bodyB = nullptr;
    KIVVector segmentStart, segmentEnd;  // in B's body frame
    IKIVContact* contact = nullptr;
    // The three points in the world, refreshed by every OnPreSolve.
    KIVVector worldPointA, worldSegmentStart, worldSegmentEnd;

    // Row 0 pulls the point onto the nearest point of the segment (at most
    // 0.2 a step) and lets it slide freely between the ends, not past them;
    // row 1 holds it across the segment. Nothing while inactive.
    void OnPreSolve();
    // Removes the contact from the world; inactive afterwards.
    void Release();
};

// The joint scene's coupled wheels: the velocities of A and B at a fixed
// world point agree across their common axle, so their spins keep the
// ratio of their distances from the point, turning opposite ways. One row
// on a custom contact. Inactive while world is null.
struct GearJoint {
    IKIVWorld* world = nullptr;
    IKIVRigidBody* bodyA = nullptr;
    IKIVRigidBody* bodyB = nullptr;
    KIVVector point;  // world coordinates
    KIVVector axis;   // world coordinates
    IKIVContact* contact = nullptr;

    void OnPreSolve();
    void Release();
};

// What the last CheckBreak did, for the benchmarks: bodies broken, the
// triangles of their meshes and the milliseconds of its three stages.
struct BreakStats {
    int breaks = 0;
    int triangles = 0;
    double cutMs = 0;    // the world's Carve
    double shapeMs = 0;  // shapes from the pieces
    double bodyMs = 0;   // fragment bodies, and the parent's removal
};

// Milliseconds of a clock that never goes back; the demo's frame time and
// statistics read it. Tests hand in their own.
using DemoClock = int64_t (*)();
int64_t SteadyClockMs();

// The world's pre-solve callback (registered at start-up with the demo as
// its pointer): rewrites the custom joints' rows. Returns null; a null
// pointer does nothing.
void* PreSolve(void* demo);

// The overlay's buttons and panels, by their index in KIVDemo::buttons.
enum DemoButton : int {
    kBenchmarkButton = 14,   // scene buttons 0 to 13 come first
    kFirstShapeButton = 15,  // shape k is button 15 + k
    kHelpPanel = 25,
    kThreadPanel = 26,
    kInformationPanel = 27,
    kScoreBox = 28,
    kBottomPanel = 29,
    kSpareButton = 30,  // of height 0: never drawn nor hit
    kButtonCount = 31,
};
constexpr int kThreadRows = 4;  // integrator, detector, solver, fluid

class KIVDemo {
public:
    // The arrow head: a cone of 18 triangles with its apex at (0, 0, 1) and
    // an open unit circle at z = 0.
    static constexpr int kArrowSegments = 18;
    // Copies of mesh 4 in the instance mesh, and the most vertices mesh 4 may
    // have so that every copy stays addressable by 16-bit indices.
    static constexpr int kInstanceCopies = 100;
    static constexpr int kMaxInstancedVertices = 65536 / kInstanceCopies;  // 655
    // Texture coordinate u of copy k is raised by this times k; the instance
    // shader reads k back from it.
    static constexpr float kInstanceUStep = 10.0f;
    static constexpr int kShapeButtons = 10;
    static constexpr int kMaxCores = 64;
    // Frame time is kept within [0, kMaxFrameTime] seconds: a stall (or a
    // debugger) does not hand the world a huge step.
    static constexpr float kMaxFrameTime = 0.25f;
    // Paused, a right-button press advances the world by this (seconds).
    static constexpr float kSingleUpdate = 0.01f;
    // Shadow volumes are cast away from this light vector: 2 * unit(1, -1, 2).
    static constexpr float kShadowLight[3] = {0.8164966f, -0.8164966f, 1.6329932f};
    // Frames with a step after which the walls of "1K Objects" fall free.
    static constexpr int kWallFrames = 624;
    // Pieces of a break below this volume are dropped (cubic metres).
    static constexpr float kMinFragmentVolume = 1e-4f;

    int numCores = 0;             // set by InitApp, 1 to kMaxCores
    KIVString dataDir;            // ends in '/' unless empty; the main program sets it
    IKIVWorld* pWorld = nullptr;  // &world once InitApp has run
    KIVWorld world;
    // Bodies made for the scene (the world owns them): entry 0 is the ground
    // or the first terrain tile.
    Array<IKIVRigidBody*> bodies;
    Vehicle car;
    IKIVFluid* pFluid = nullptr;  // the current scene's fluid, or null
    // Made by LoadMesh through the world; they live as long as the world.
    IKIVShape* shapes[kDemoShapeCount] = {};
    // Owned by the demo; freed by its destructor.
    MeshData* meshes[kDemoShapeCount] = {};
    MeshData* terrainMesh = nullptr;
    MeshData* arrowMesh = nullptr;
    MeshData* InstanceMesh = nullptr;
    SCENE scene = CLASSIC_SCENE;
    bool paused = false;
    int shadowMode = 0;            // 0 stencil shadows, 1 lit without shadows, 2 wireframe
    int fluidMode = 0;             // 0 water drawn as its surface, 1 particles as boxes
    IKIVRigidBody* walls[2] = {};  // of "1K Objects"
    int wallCounter = 0;           // frames with a step toward the walls' release; -1 after it
    Array<KeyState> heldKeys;      // at most kMaxHeldKeys, one per code
    Array<KeyState> releasedKeys;  // released since the last frame
    int mouseX = -1, mouseY = -1;  // latest mouse event, window pixels, origin top-left
    bool mouseMoved = false;       // a mouse event arrived since the last frame
    Camera camera;
    FrameCounter frameCounter;
    int width = 0, height = 0;  // window pixels
    Matrix modelView;           // the 3D view's model view of this frame, as loaded
    Matrix projection;          // the 3D view's projection of this frame, as loaded
    IntPoint lastMouse;         // the mouse position last handed to OnMouseMove
    GLTexture textures[kTextureCount];
    MeshVertex billboard[4];  // the smoke's 0.4 x 0.4 square, strip order
    GLFont font;
    Array<Vector> shadowTrianglesA;  // side triangles of the shadow volumes
    Array<Vector> shadowTrianglesB;  // cap triangles
    Array<TextItem> labels;          // overlay texts queued during the frame
    int shapeMeshIndex[kShapeButtons] = {4, 11, 15, 17, 19, 22, 23, 21, 24, 28};
    int hoveredShape = -1, hoveredScene = -1, selectedShape = 0;
    float previewAngle[kShapeButtons] = {};  // degrees
    Array<MarkSceneDesc> markScenes;
    bool interactive = true;  // no benchmark runs (recomputed every frame)
    int markIndex = -1;       // the benchmark entry now running, -1 none
    int animPhase = -1;       // the benchmark slide animation's phase, -1 none
    float animTime[5] = {};
    int score = 0;  // the benchmark's; -1 while one is prepared
    DragState drag;
    UIButton buttons[kButtonCount];
    ThreadToggleRow threadRows[kThreadRows];
    // The joint scene's custom joints; released before the bodies they name
    // go (each scene's preamble, DeleteBody) and before the world does.
    KIVJoint_PointOnLineSegment JointPOL;
    GearJoint JointG;
    // Steering angle of the vehicle, degrees within [-20, 20]; kept across
    // scenes.
    float CarDir = 0;
    BreakStats breakStats;
    // Wall milliseconds of the last frame's force display and of its panel
    // texts (benchmarks read them).
    double forceWallMs = 0;
    double panelTextWallMs = 0;
    // Wall time of the last frame's world update in milliseconds, from the
    // system's steady clock whatever the demo's clock (benchmarks read it;
    // the world's own phase timers count whole milliseconds).
    double updateWallMs = 0;
    // The fluid drawing's resources (KIV_Demo_Fluid.cpp), made by CreateEXT
    // through the drawer's FluidDraw; zero until then and without one.
    FluidFeatures fluidFeatures;       // what the driver offers
    FluidProgram depthProgram = 0;     // FluidVertexShader + DepthFragmentShader; 0 none
    FluidProgram waterProgram = 0;     // FluidVertexShader + WaterFragmentShader
    FluidProgram instanceProgram = 0;  // InstanceVertexShader + InstanceFragmentShader
    FluidTargets fluidTargets;         // copy and distance textures, the depth pass's framebuffer

    // draw: where frames go (an owned recorder when null); it must outlive
    // the demo. clock: the frame clock (SteadyClockMs when null).
    explicit KIVDemo(DemoDraw* draw = nullptr, DemoClock clock = nullptr);
    KIVDemo(const KIVDemo&) = delete;
    KIVDemo& operator=(const KIVDemo&) = delete;
    // Releases the custom joints, then the world goes (joining its workers)
    // and the render meshes are freed. Calls OpenGL only through the fluid
    // drawer, which frees its objects while a context is current.
    ~KIVDemo();

    DemoDraw& Draw() { return *draw_; }
    int64_t Now() const { return clock_(); }

    // --- start-up (KIV_Demo.cpp) ---
    // InitApp, the layout for the size, InitGL; returns InitGL's 1.
    int Init(int width, int height);
    // World wiring, cores and threads, meshes and shapes, scene 0, timers.
    void InitApp();
    // GL state, textures, font, layout, fluid resources; returns 1.
    int InitGL();
    // A new window size: viewport, layout, fluid targets. Sizes below 0
    // count as 0; an unchanged size does nothing.
    void ReSize(int width, int height);
    // The core count: leaf 4 of the processor identification where the
    // processor has it and fills it in, else the library's count; 1 to 64.
    static int GetNumCores();

    // --- input, from the window's callbacks (KIV_Demo.cpp) ---
    // A key or button goes down: recorded with the latest mouse position
    // unless it is already held or kMaxHeldKeys are.
    void KeyDown(int code);
    // Every held entry of the code moves to releasedKeys.
    void KeyUp(int code);
    // GLUT's mouse callback: state 0 press, 1 release; any state moves the
    // mouse.
    void MouseButton(int button, int state, int x, int y);
    // Motion with or without a button held.
    void MouseMotion(int x, int y);
    // Last step of a frame: held entries age (up to kMaxKeyFrames), the
    // released list empties, mouseMoved clears.
    void EndFrameInput();
    bool Pressed(int code) const { return KeyPressed(heldKeys, code); }
    bool Held(int code) const { return KeyHeld(heldKeys, code); }

    // --- the frame (KIV_Demo_Frame.cpp) ---
    void Render();
    // The statistics line of the overlay for the current numbers.
    std::string StatisticsText() const;

    // --- camera, picking, shooting (KIV_Demo_Camera.cpp) ---
    void Setup3DView();
    void Setup2DView();
    // The world ray under window pixel (x, y) of the 3D view: origin at the
    // eye. False (nothing written) while the window has no area.
    bool MouseRay(float x, float y, Vector& origin, Vector& direction) const;
    // The right-button drag: pick at the press, impulses while held.
    void Pick(float dt);
    // Ends the drag (the next press picks again).
    void EndDrag() { drag.body = nullptr; }
    // A body of demo shape index on the world, appended to bodies, with its
    // render mesh as UserData; null for an index outside 0 to 32.
    IKIVRigidBody* AddBody(int index);
    // A body of the selected shape 1.5 in front of the eye, moving at speed
    // along the view.
    void Shot(float speed);
    void Line(const KIVVector& from, const KIVVector& to, const KIVVector& colour);
    // Deletes bodies[index] from the world and the list (the last entry
    // takes its place); a drag of it ends, and the custom joints and the
    // vehicle forget it. Nothing for an index out of range.
    void DeleteBody(int index);

    // --- scenes (KIV_DemoScene.cpp) ---
    void CreateScene(SCENE scene);
    void CreateTerrain(int rows, int columns, int tile);
    static void SetHeight(KIVArray<KIVArray<float>>& grid, Vector& centre, float height, float radius);
    void InitMarkScene();

    // --- bodies, shadows, joints (KIV_Demo_Render.cpp) ---
    void RenderNew(bool collectShadows);
    void RenderStencil();
    void RenderJoints();

    // --- mesh files and shapes (KIV_Demo_Mesh.cpp) ---
    // Loads mesh file fileName of the data directory's GL_Media into
    // meshes[index] (positions moved by transform as row vectors, divided
    // by w) and builds shapes[index] from it with the convex triangle
    // initialiser. A missing or refused file gives an empty record and an
    // empty shape. A record or shape already at index is replaced. index
    // outside 0..32 or a null fileName: nothing happens.
    void LoadMesh(int index, const char* fileName, const Matrix& transform);
    // path inside the data directory ("" directory: path itself).
    std::string GetAbsPath(const char* path) const;
    // The 33 mesh files, the analytic shapes 28 (sphere 0.25), 29 (capsule
    // 0.5 long, radius 0.1) and 30 (sphere 0.125), the arrow cone and the
    // instance mesh. Called once at start-up.
    void LoadMeshShape();
    // kInstanceCopies copies of mesh 4 (copy k: u + 10 k, indices + k N);
    // empty when mesh 4 has more than kMaxInstancedVertices vertices.
    void CreateInstanceMesh();

    // --- bodies' drawing conventions ---
    // UserData of a body made from a shape's own surface (a breakable body
    // or a fragment): not a render mesh, but non-null so that it casts a
    // shadow. Never a MeshData.
    static void* FragmentMarker();
    // The render mesh a body's UserData names: null for none and for the
    // fragment marker.
    static MeshData* RenderMeshOf(const IKIVRigidBody* body);

    // --- buttons, panels and the slide animation (KIV_Demo_UI.cpp) ---
    // The layout for the window size; the highlights go back to scene 0,
    // shape 0 and the last toggle of every row. While a benchmark is
    // prepared, runs or is shown (markIndex != -1) or a slide runs, the
    // scene, benchmark and shape buttons and the score box keep the places,
    // captions and states the animation gave them.
    void InitButton();
    // The panels' texts for the frame: score box, thread and information
    // panels.
    void BuildPanelTexts();
    void DrawButton();            // the texts, then every button, panel and toggle
    void DrawShapeButton(int k);  // shape k's preview, in the 3D pass
    // A mouse event arrived: lastMouse, then the buttons' hover states (the
    // toggles' only while no benchmark runs).
    void OnMouseMove(int x, int y);
    // A left press: the hovered scene or shape is chosen; while no benchmark
    // runs, also the hovered toggle (and with it the phase's thread count).
    void OnLButtonDown();
    void UpdateAnimation(float dt);  // the benchmark's slide animation
    void ShowBenchmarkRunning();     // the benchmark button shown selected while a run goes on

    // --- vehicle and custom joints (KIV_Demo_Vehicle.cpp) ---
    void SetupCarJoint();
    void UpdateCar(float dt);
    // The joint scene's point-on-segment joint: a point of body a kept on a
    // segment of body b, built on a custom contact.
    void CreatePointOnSegmentJoint(IKIVRigidBody* a, IKIVRigidBody* b);
    // The joint scene's coupled wheels l and m, built on a custom contact.
    void CreateGearJoint(IKIVRigidBody* l, IKIVRigidBody* m);
    // Removes the custom joints' contacts from the world; before the bodies
    // they name are deleted (each scene, and the demo's end).
    void ReleaseCustomJoints();
    // The custom joints' lines (after the world's joints).
    void RenderCustomJoints();
    // A body is about to be deleted alone: the custom joints and the vehicle
    // that name it let it go.
    void ForgetBody(IKIVRigidBody* body);

    // --- breakage (KIV_Demo_Break.cpp) ---
    // Every body whose last step's contact force exceeded its break force is
    // cut through its mass centre by a random plane; the pieces of at least
    // kMinFragmentVolume become bodies with its motion, and it goes.
    void CheckBreak();
    // The plane CheckBreak cuts body by now: a random unit normal drawn
    // after seeding the generator from the demo's clock, through the body's
    // mass centre.
    KIVPlane BreakPlane(IKIVRigidBody* body);
    // Whether a fragment of generation `generation` (its parent's + 1) and
    // volume v, cut from a parent of volume V, may break again.
    static bool FragmentRearms(int generation, float v, float V);

    // --- contact forces (KIV_Demo_Force.cpp) ---
    // The body's contact rows as yellow arrows of 0.1 s per N s and their
    // forces as labels (and their sum with UserFloat above 1.5).
    void ContactQuery(IKIVRigidBody* body);
    // The cone of an arrow ending at tip along direction.
    void DrawAxis(const Vector& tip, const Vector& direction);
    // point through m (the model view times the projection, row vectors)
    // to window pixels: x from the left, y from the bottom, half the
    // normalised depth, 0.
    KIVVector GetScreenPos(const KIVVector& point, const KIVMatrix& m);

    // --- fluid drawing (KIV_Demo_Fluid.cpp) ---
    // The fluid's GL resources, once at start-up after the size is known:
    // the driver's features, the three programs, the targets at
    // FluidTextureSizeFor(width, height). A second call frees what the
    // first made and starts over.
    void CreateEXT();
    // The current scene's fluid, after the bodies (ChooseFluidCase): boxes,
    // smoke squares, or the water (copy, depth pass, refracting surface;
    // the lit surface without the water program).
    void RenderFluid();
    // ReSize's check that the fluid's screen-sized targets still fit: a
    // window wider or taller than them remakes them at its size.
    void ResizeFluidTargets();
    // Eye distances of the water's far side and of the bodies into the
    // distance texture, over the window's part of it. Nothing without the
    // depth pass or its program.
    void RenderDepth();
    // The fluid's surface as lit triangles with normals (nothing without a
    // fluid or a surface).
    void DrawFluidMesh();
    // The back buffer's width x height pixels into the copy texture.
    void CopyBackBuffer();
    // The fluid drawer CreateEXT made, or null.
    FluidDraw* FluidDrawer() { return fluidDraw_.get(); }

private:
    void BuildArrowMesh();
    // Render's steps 7, 22 and 27 to 29.
    void RenderBodies();
    void DrawStatistics();
    int AdvanceWorld(float dt);
    void BenchmarkBookkeeping(int steps);
    void ReleaseWalls(int steps);
    // Scene 6, the joint scene.
    void CreateJointScene();
    IKIVRigidBody* AddFragmentBody(const MeshData& mesh);

    std::unique_ptr<DemoDraw> ownDraw_;
    DemoDraw* draw_;
    DemoClock clock_;
    // Made by CreateEXT on draw_; goes first when the demo does.
    std::unique_ptr<FluidDraw> fluidDraw_;
};
