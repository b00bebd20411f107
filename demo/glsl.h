// The program's shader layer: GLSL 1.10 programs on the ARB shader-object
// entry points, made from source texts in memory.
//
//   glShaderManager manager;
//   manager.initGLExtensions();          // driver strings, features, entry points
//   glShader* p = manager.loadfromMemory(vertexText, fragmentText, "water");
//   if (p != nullptr) {                  // null: no programs, or a text failed
//       p->begin();
//       p->setUniform1i("GroundTextureSampler", 0);
//       ... draw ...
//       p->end();
//   }
//
// Every entry point beyond OpenGL 1.1 is loaded through glutGetProcAddress
// and checked; a feature whose extension is not offered, or one of whose
// entry points is missing, is off (its flag false), said once on standard
// output, and nothing calls into it. The manager owns its programs and
// frees them with itself. Part of kivdemo_gl: needs GLUT initialised and a
// current context for everything but construction and destruction.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The entry points the program uses beyond OpenGL 1.1, one record per
// feature with entry points; null until initGLExtensions found every one of
// the feature (a feature that is off keeps its record empty).
struct glShaderEntries {  // GL_ARB_shader_objects
    PFNGLCREATESHADEROBJECTARBPROC CreateShaderObject = nullptr;
    PFNGLSHADERSOURCEARBPROC ShaderSource = nullptr;
    PFNGLCOMPILESHADERARBPROC CompileShader = nullptr;
    PFNGLCREATEPROGRAMOBJECTARBPROC CreateProgramObject = nullptr;
    PFNGLATTACHOBJECTARBPROC AttachObject = nullptr;
    PFNGLLINKPROGRAMARBPROC LinkProgram = nullptr;
    PFNGLUSEPROGRAMOBJECTARBPROC UseProgramObject = nullptr;
    PFNGLGETOBJECTPARAMETERIVARBPROC GetObjectParameteriv = nullptr;
    PFNGLGETINFOLOGARBPROC GetInfoLog = nullptr;
    PFNGLGETUNIFORMLOCATIONARBPROC GetUniformLocation = nullptr;
    PFNGLUNIFORM1IARBPROC Uniform1i = nullptr;
    PFNGLUNIFORM2FARBPROC Uniform2f = nullptr;
    PFNGLUNIFORM4FARBPROC Uniform4f = nullptr;
    PFNGLUNIFORM4FVARBPROC Uniform4fv = nullptr;
    PFNGLDELETEOBJECTARBPROC DeleteObject = nullptr;
};
struct glMultitextureEntries {  // GL_ARB_multitexture
    PFNGLACTIVETEXTUREARBPROC ActiveTexture = nullptr;
};
struct glFramebufferEntries {  // GL_EXT_framebuffer_object
    PFNGLGENFRAMEBUFFERSEXTPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSEXTPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFEREXTPROC BindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DEXTPROC FramebufferTexture2D = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC CheckFramebufferStatus = nullptr;
    PFNGLGENRENDERBUFFERSEXTPROC GenRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSEXTPROC DeleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFEREXTPROC BindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEEXTPROC RenderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC FramebufferRenderbuffer = nullptr;
};
struct glEntryPoints {
    glShaderEntries shader;
    glMultitextureEntries multitexture;
    glFramebufferEntries framebuffer;
};

// True while some OpenGL context is current on this thread: the objects
// below are deleted only then (at the program's end the window, and every
// object with it, is already gone).
bool glContextCurrent();

// One compiled stage. Made by the manager; deleted with its program.
class glShaderObject {
public:
    virtual ~glShaderObject();
    glShaderObject(const glShaderObject&) = delete;
    glShaderObject& operator=(const glShaderObject&) = delete;

    // Compiles text; false when it does not compile. The driver's log, when
    // not empty, is printed with label and the stage's name.
    bool compile(const char* text, const std::string& label);
    GLhandleARB handle() const { return handle_; }
    const char* stageName() const { return stage_; }

protected:
    glShaderObject(const glShaderEntries& gl, GLenum type, const char* stage);

private:
    const glShaderEntries& gl_;
    GLhandleARB handle_ = 0;
    const char* stage_;
};

class aVertexShader : public glShaderObject {
public:
    explicit aVertexShader(const glShaderEntries& gl);
};

class aFragmentShader : public glShaderObject {
public:
    explicit aFragmentShader(const glShaderEntries& gl);
};

// One linked program with its two stages. Uniform locations are looked up
// once per name and kept; a name the program lacks (or the compiler dropped
// as unused) is reported once per program and then ignored.
class glShader {
public:
    ~glShader();
    glShader(const glShader&) = delete;
    glShader& operator=(const glShader&) = delete;

    // Binds the program; end binds the fixed-function pipeline again.
    void begin();
    void end();
    // On the bound program (begin first).
    void setUniform1i(const char* name, GLint value);
    void setUniform2f(const char* name, GLfloat x, GLfloat y);
    void setUniform4f(const char* name, GLfloat x, GLfloat y, GLfloat z, GLfloat w);
    // count vec4 values from values (4 count floats). count below 1 does
    // nothing.
    void setUniform4fv(const char* name, GLsizei count, const GLfloat* values);

    const std::string& label() const { return label_; }
    GLhandleARB handle() const { return program_; }

private:
    friend class glShaderManager;
    glShader(const glShaderEntries& gl, std::string label);
    // The location of name, -1 for none (reported the first time).
    GLint location(const char* name);

    const glShaderEntries& gl_;
    std::string label_;
    GLhandleARB program_ = 0;
    std::unique_ptr<aVertexShader> vertex_;
    std::unique_ptr<aFragmentShader> fragment_;
    std::map<std::string, GLint> locations_;
};

class glShaderManager {
public:
    // One flag per feature (see glEntryPoints); false until initGLExtensions.
    bool shaderObjects = false;      // GL_ARB_shader_objects
    bool vertexShader = false;       // GL_ARB_vertex_shader
    bool fragmentShader = false;     // GL_ARB_fragment_shader
    bool multitexture = false;       // GL_ARB_multitexture
    bool framebufferObject = false;  // GL_EXT_framebuffer_object
    bool textureFloat = false;       // GL_ARB_texture_float

    glShaderManager() = default;
    // Frees every program it made (while a context is current).
    ~glShaderManager();
    glShaderManager(const glShaderManager&) = delete;
    glShaderManager& operator=(const glShaderManager&) = delete;

    // Prints GL_VENDOR, GL_RENDERER and GL_VERSION (the first call of this
    // manager only), looks for the six extensions, loads their entry points
    // and sets the flags; prints what is missing. Needs a current context.
    // A second call first frees the programs made so far. True when
    // programs can be made (shader objects, vertex and fragment
    // shaders all on).
    bool initGLExtensions();
    // A linked program of the two texts, owned by the manager; null (with
    // the driver's logs printed under label) when programs cannot be made, a
    // text is null, a stage does not compile or the two do not link.
    glShader* loadfromMemory(const char* vertexText, const char* fragmentText, const char* label = "program");
    // Frees one program of this manager at once; false (nothing done) for
    // null or another's.
    bool free(glShader* program);

    const glEntryPoints& gl() const { return gl_; }

    // Test seam: initGLExtensions treats these extensions (and entry points,
    // by their GL names) as not offered. Applies to later calls of every
    // manager; an empty list hides nothing.
    static void hideExtensions(const std::vector<std::string>& names);

private:
    glEntryPoints gl_;
    bool reported_ = false;
    std::vector<std::unique_ptr<glShader>> programs_;
};
