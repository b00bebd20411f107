# Fails when a header of demo/ or a source of kivdemo_core (every .cpp not
# ending in _GL, but for the shader layer glsl) includes an OpenGL, GLU or
# GLUT header: the core must build and link without them. Run as
# cmake -DDEMO_DIR=... -P this file.
file(GLOB headers ${DEMO_DIR}/*.h)
file(GLOB sources ${DEMO_DIR}/*.cpp)
set(bad)
foreach(f ${headers} ${sources})
  if(f MATCHES "_GL\\.cpp$" OR f MATCHES "/glsl\\.(h|cpp)$")
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](GL/|glut|freeglut)")
  if(lines)
    list(APPEND bad "${f}: ${lines}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "OpenGL headers outside the _GL files:\n${bad}")
endif()
