// The shader layer: extension and entry-point checks, stages, programs and
// their uniforms.
#include "glsl.h"

#include <GL/freeglut.h>
#include <GL/glx.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <type_traits>

namespace {

// One set for the whole process, holding extension names and entry-point names alike:
// OfferedExtensions and Load both consult it. It is returned by reference because hideExtensions
// assigns through it.
std::set<std::string>& Hidden() {
    static std::set<std::string> names;
    return names;
}

// The extension names the driver lists, split at spaces (a name is matched
// whole: GL_ARB_texture_float is not GL_ARB_texture_float_linear).
std::set<std::string> OfferedExtensions() {
    std::set<std::string> names;
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // glGetString gives null when no context is current. The empty set then makes initGLExtensions
    // report each feature as not offered.
    if (list == nullptr) return names;
    std::istringstream words(list);
    for (std::string w; words >> w;)
        if (Hidden().count(w) == 0) names.insert(w);
    return names;
}

// The substitute text keeps a null pointer from reaching the %s conversions in initGLExtensions.
const char* GLString(GLenum which) {
    const char* s = reinterpret_cast<const char*>(glGetString(which));
    return s != nullptr ? s : "(none)";
}

// Loads one entry point into p; false (p null) when GLUT does not find it
// or the seam hides it. missing collects the names not found.
template <class Proc>
bool Load(Proc& p, const char* name, std::vector<std::string>& missing) {
    // Cleared before the lookup, so a hidden name ends exactly like one GLUT cannot find: p null
    // and the name in missing.
    p = nullptr;
    if (Hidden().count(name) == 0) p = reinterpret_cast<Proc>(glutGetProcAddress(name));
    if (p == nullptr) missing.push_back(name);
    return p != nullptr;
}

// The info log of a stage or program, without the driver's trailing
// newlines; "" when there is none.
std::string InfoLog(const glShaderEntries& gl, GLhandleARB object) {
    GLint length = 0;
    gl.GetObjectParameteriv(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    // The reported length counts the terminating null, so a length of 1 is an empty log.
    if (length <= 1) return "";
    // One zeroed character more than the driver is told about, so the text stays terminated: a
    // length of 20 makes a buffer of 21.
    std::vector<GLcharARB> text(size_t(length) + 1, 0);
    GLsizei written = 0;
    gl.GetInfoLog(object, length, &written, text.data());
    // written comes from the driver and leaves out the terminator. Clamping it to 0..length keeps
    // the string inside the buffer whatever value comes back.
    std::string log(text.data(), size_t(std::max(0, std::min<GLsizei>(written, length))));
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r' || log.back() == ' ')) log.pop_back();
    return log;
}

void PrintLog(const std::string& label, const char* what, const std::string& log) {
    if (log.empty()) return;
    std::printf("glsl: %s: %s log:\n%s\n", label.c_str(), what, log.c_str());
    std::fflush(stdout);
}

}  // namespace

bool glContextCurrent() { return glXGetCurrentContext() != nullptr; }

// ---------------------------------------------------------------------------
// Stages

glShaderObject::glShaderObject(const glShaderEntries& gl, GLenum type, const char* stage)
    : gl_(gl), stage_(stage) {
    // Without the entry point the handle stays 0, which compile turns into false and the
    // destructor skips.
    if (gl_.CreateShaderObject != nullptr) handle_ = gl_.CreateShaderObject(type);
}

glShaderObject::~glShaderObject() {
    // gl_ is a reference to the manager's record, not a copy, so that record must still exist when
    // a stage is destroyed.
    if (handle_ != 0 && gl_.DeleteObject != nullptr && glContextCurrent()) gl_.DeleteObject(handle_);
}

bool glShaderObject::compile(const char* text, const std::string& label) {
    if (handle_ == 0 || text == nullptr) return false;
    const GLcharARB* source = text;
    // One string with a null length array: GL reads it up to its terminator and keeps its own
    // copy, so text may go away after this call.
    gl_.ShaderSource(handle_, 1, &source, nullptr);
    gl_.CompileShader(handle_);
    // Starts at 0, so a query that writes nothing counts as a failed compile.
    GLint ok = 0;
    gl_.GetObjectParameteriv(handle_, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
    // Printed before the status is returned, whether or not the compile succeeded, because drivers
    // also put warnings in this log.
    PrintLog(label, stage_, InfoLog(gl_, handle_));
    return ok != 0;
}

aVertexShader::aVertexShader(const glShaderEntries& gl)
    : glShaderObject(gl, GL_VERTEX_SHADER_ARB, "vertex shader") {}

aFragmentShader::aFragmentShader(const glShaderEntries& gl)
    : glShaderObject(gl, GL_FRAGMENT_SHADER_ARB, "fragment shader") {}

// ---------------------------------------------------------------------------
// Programs

glShader::glShader(const glShaderEntries& gl, std::string label) : gl_(gl), label_(std::move(label)) {}

glShader::~glShader() {
    // The body runs before the members are destroyed, so the program goes first and vertex_ and
    // fragment_ delete their stages after it. DeleteObject needs no null test here: program_ is
    // nonzero only after loadfromMemory created it through a complete record.
    if (program_ != 0 && glContextCurrent()) gl_.DeleteObject(program_);
}

void glShader::begin() { gl_.UseProgramObject(program_); }

// Binds 0, not the program that was bound before begin, so begin and end pairs do not nest.
void glShader::end() { gl_.UseProgramObject(0); }

// The first request for a name asks the driver and stores the answer, -1 included. Later requests
// are served from locations_, which is why a missing uniform set every frame prints one line and
// costs no further driver query.
GLint glShader::location(const char* name) {
    // A null name must stop here, since the map lookup would build a std::string from it.
    if (name == nullptr) return -1;
    auto found = locations_.find(name);
    if (found != locations_.end()) return found->second;
    const GLint where = gl_.GetUniformLocation(program_, name);
    locations_.emplace(name, where);
    if (where < 0) {
        std::printf("glsl: %s: no uniform \"%s\" (ignored)\n", label_.c_str(), name);
        std::fflush(stdout);
    }
    return where;
}

// The location is looked up in program_, but the value goes to whichever program is bound. Without
// begin it would reach another program or raise a GL error. The other setters work the same way.
void glShader::setUniform1i(const char* name, GLint value) {
    const GLint at = location(name);
    if (at >= 0) gl_.Uniform1i(at, value);
}

void glShader::setUniform2f(const char* name, GLfloat x, GLfloat y) {
    const GLint at = location(name);
    if (at >= 0) gl_.Uniform2f(at, x, y);
}

void glShader::setUniform4f(const char* name, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
    const GLint at = location(name);
    if (at >= 0) gl_.Uniform4f(at, x, y, z, w);
}

void glShader::setUniform4fv(const char* name, GLsizei count, const GLfloat* values) {
    // Tested before the lookup, so a call with nothing to set neither queries the driver nor
    // reports an unknown name.
    if (count < 1 || values == nullptr) return;
    const GLint at = location(name);
    if (at >= 0) gl_.Uniform4fv(at, count, values);
}

// ---------------------------------------------------------------------------
// The manager

glShaderManager::~glShaderManager() { programs_.clear(); }

// Replaces the whole set instead of adding to it. Flags and entry points that a manager has
// already loaded stay as they are until its next initGLExtensions.
void glShaderManager::hideExtensions(const std::vector<std::string>& names) {
    Hidden() = std::set<std::string>(names.begin(), names.end());
}

// Works in a fixed order: drop the old programs, clear the records, then decide each feature
// afresh. Pointers returned by loadfromMemory before a repeated call dangle after it.
bool glShaderManager::initGLExtensions() {
    if (!reported_) {
        std::printf("GL_VENDOR: %s\nGL_RENDERER: %s\nGL_VERSION: %s\n", GLString(GL_VENDOR),
                    GLString(GL_RENDERER), GLString(GL_VERSION));
        reported_ = true;
    }
    // The programs of an earlier call were made on the entry points about
    // to be replaced.
    programs_.clear();
    const std::set<std::string> offered = OfferedExtensions();
    // Nulls every record, so a feature that was on in an earlier call and is now off keeps no old
    // pointers.
    gl_ = glEntryPoints();

    // One feature: its extension offered and every entry point found into
    // a scratch record, which becomes the feature's only when complete; or
    // off, with what it lacks said once.
    const auto feature = [&](const char* extension, auto& entries, auto&& loadAll) {
        if (offered.count(extension) == 0) {
            std::printf("glsl: %s is not offered\n", extension);
            return false;
        }
        // entries is a reference parameter, so the reference is stripped to declare a separate
        // record. Its member initialisers start each pointer at null.
        std::remove_reference_t<decltype(entries)> loaded;
        std::vector<std::string> missing;
        loadAll(loaded, missing);
        // A feature without entry points adds nothing to missing, so for it the extension name
        // alone decides.
        if (missing.empty()) {
            entries = loaded;
            return true;
        }
        std::string names;
        // Each name brings its own leading space, which is why the format below has none before
        // its last %s.
        for (const std::string& m : missing) names += " " + m;
        std::printf("glsl: %s lacks the entry points%s\n", extension, names.c_str());
        return false;
    };
    // The stage extensions and float textures add no entry point the
    // program uses: they make the stage kinds and formats valid.
    struct NoEntries {
    } none;
    const auto nothing = [](NoEntries&, std::vector<std::string>&) {};

    shaderObjects =
        feature("GL_ARB_shader_objects", gl_.shader, [](glShaderEntries& e, std::vector<std::string>& m) {
            // The results of Load are ignored and the list runs to its end after a failure, so the
            // message can name all the missing entry points at once.
            Load(e.CreateShaderObject, "glCreateShaderObjectARB", m);
            Load(e.ShaderSource, "glShaderSourceARB", m);
            Load(e.CompileShader, "glCompileShaderARB", m);
            Load(e.CreateProgramObject, "glCreateProgramObjectARB", m);
            Load(e.AttachObject, "glAttachObjectARB", m);
            Load(e.LinkProgram, "glLinkProgramARB", m);
            Load(e.UseProgramObject, "glUseProgramObjectARB", m);
            Load(e.GetObjectParameteriv, "glGetObjectParameterivARB", m);
            Load(e.GetInfoLog, "glGetInfoLogARB", m);
            Load(e.GetUniformLocation, "glGetUniformLocationARB", m);
            Load(e.Uniform1i, "glUniform1iARB", m);
            Load(e.Uniform2f, "glUniform2fARB", m);
            Load(e.Uniform4f, "glUniform4fARB", m);
            Load(e.Uniform4fv, "glUniform4fvARB", m);
            Load(e.DeleteObject, "glDeleteObjectARB", m);
        });
    vertexShader = feature("GL_ARB_vertex_shader", none, nothing);
    fragmentShader = feature("GL_ARB_fragment_shader", none, nothing);
    multitexture = feature("GL_ARB_multitexture", gl_.multitexture,
                           [](glMultitextureEntries& e, std::vector<std::string>& m) {
                               Load(e.ActiveTexture, "glActiveTextureARB", m);
                           });
    framebufferObject = feature("GL_EXT_framebuffer_object", gl_.framebuffer,
                                [](glFramebufferEntries& e, std::vector<std::string>& m) {
                                    Load(e.GenFramebuffers, "glGenFramebuffersEXT", m);
                                    Load(e.DeleteFramebuffers, "glDeleteFramebuffersEXT", m);
                                    Load(e.BindFramebuffer, "glBindFramebufferEXT", m);
                                    Load(e.FramebufferTexture2D, "glFramebufferTexture2DEXT", m);
                                    Load(e.CheckFramebufferStatus, "glCheckFramebufferStatusEXT", m);
                                    Load(e.GenRenderbuffers, "glGenRenderbuffersEXT", m);
                                    Load(e.DeleteRenderbuffers, "glDeleteRenderbuffersEXT", m);
                                    Load(e.BindRenderbuffer, "glBindRenderbufferEXT", m);
                                    Load(e.RenderbufferStorage, "glRenderbufferStorageEXT", m);
                                    Load(e.FramebufferRenderbuffer, "glFramebufferRenderbufferEXT", m);
                                });
    textureFloat = feature("GL_ARB_texture_float", none, nothing);

    // Only these three features decide the result. Multitexture, framebuffer objects and float
    // textures may be off while this returns true, so callers test those flags themselves.
    const bool programs = shaderObjects && vertexShader && fragmentShader;
    if (!programs) std::printf("glsl: no shader programs: the fixed-function pipeline draws instead\n");
    std::fflush(stdout);
    return programs;
}

// The unique_ptr owns the half-built program until the push_back at the end, so each early return
// also deletes whatever GL objects exist by then.
glShader* glShaderManager::loadfromMemory(const char* vertexText, const char* fragmentText,
                                          const char* label) {
    const std::string name = label != nullptr ? label : "program";
    // With any of the three flags off, entry points may be null, so nothing is created before this
    // test.
    if (!(shaderObjects && vertexShader && fragmentShader) || vertexText == nullptr ||
        fragmentText == nullptr)
        return nullptr;
    // Plain new, because the constructor is private: the manager is a friend, std::make_unique is
    // not.
    std::unique_ptr<glShader> program(new glShader(gl_.shader, name));
    program->vertex_ = std::make_unique<aVertexShader>(gl_.shader);
    program->fragment_ = std::make_unique<aFragmentShader>(gl_.shader);
    // Both stages are compiled (and their logs printed) even when the first
    // fails, so one run shows every error.
    const bool vertexOk = program->vertex_->compile(vertexText, name);
    const bool fragmentOk = program->fragment_->compile(fragmentText, name);
    if (!vertexOk || !fragmentOk) {
        std::printf("glsl: %s: not compiled, not used\n", name.c_str());
        std::fflush(stdout);
        return nullptr;
    }
    const glShaderEntries& gl = gl_.shader;
    // Created only after both stages compiled. On the earlier returns program_ is still 0 and the
    // destructor has just the stages to delete.
    program->program_ = gl.CreateProgramObject();
    if (program->program_ == 0) return nullptr;
    // Both stages must be attached before LinkProgram, which links what is attached at that
    // moment.
    gl.AttachObject(program->program_, program->vertex_->handle());
    gl.AttachObject(program->program_, program->fragment_->handle());
    gl.LinkProgram(program->program_);
    GLint linked = 0;
    gl.GetObjectParameteriv(program->program_, GL_OBJECT_LINK_STATUS_ARB, &linked);
    PrintLog(name, "link", InfoLog(gl, program->program_));
    if (linked == 0) {
        std::printf("glsl: %s: not linked, not used\n", name.c_str());
        std::fflush(stdout);
        return nullptr;
    }
    // The vector holds pointers, so its growth moves those and not the glShader itself. The
    // returned address stays good until free, another initGLExtensions or the end of the manager.
    programs_.push_back(std::move(program));
    return programs_.back().get();
}

// Compares addresses and never dereferences program. A null pointer matches nothing even though
// the loop runs.
bool glShaderManager::free(glShader* program) {
    for (size_t i = 0; i < programs_.size(); ++i)
        if (programs_[i].get() == program && program != nullptr) {
            // Erasing destroys the glShader and shifts the later entries down, so the loop must
            // not go on with i; it returns at once.
            programs_.erase(programs_.begin() + std::ptrdiff_t(i));
            return true;
        }
    return false;
}
