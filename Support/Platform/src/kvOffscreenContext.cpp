/*
 * Creates windowless OpenGL contexts on one shared EGL display and offers them to the widgets
 * through a provider. A caller creates a context, makes it current on its thread, then runs
 * initExtensions, which needs a current context, before using framebuffer objects. Each thread
 * remembers which of these contexts it made current, and that memory is compared with EGL's own
 * answer, since other code may switch contexts too. Failures come back as null or false.
 */
#include "kvOffscreenContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace Halden::Platform {

namespace {

// Matches whole names in a space-separated list: a hit inside a longer name is passed over and the
// search goes on. A null list, which eglQueryString gives on error, has no extensions.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// One EGL display for the whole process. It is never terminated: terminating
// would destroy every other context made on it.
EGLDisplay processDisplay() {
    static std::once_flag once;
    static EGLDisplay display = EGL_NO_DISPLAY;
    // Tries the surfaceless platform, then up to eight EGL devices, then the default display. A
    // display that does not initialise is dropped so that the next choice gets its turn. The
    // result is kept even when all fail, so later calls do not try again.
    std::call_once(once, [] {
        const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay d = EGL_NO_DISPLAY;
        if (getPlatformDisplay && hasExtension(clientExts, "EGL_MESA_platform_surfaceless"))
            d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY && !eglInitialize(d, nullptr, nullptr)) d = EGL_NO_DISPLAY;
        if (d == EGL_NO_DISPLAY && getPlatformDisplay &&
            hasExtension(clientExts, "EGL_EXT_platform_device")) {
            auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(
                eglGetProcAddress("eglQueryDevicesEXT"));
            EGLDeviceEXT devices[8];
            EGLint count = 0;
            if (queryDevices && queryDevices(8, devices, &count) && count > 0) {
                for (EGLint i = 0; i < count && d == EGL_NO_DISPLAY; ++i) {
                    d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
                    if (d != EGL_NO_DISPLAY && !eglInitialize(d, nullptr, nullptr))
                        d = EGL_NO_DISPLAY;
                }
            }
        }
        if (d == EGL_NO_DISPLAY) {
            d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            if (d != EGL_NO_DISPLAY && !eglInitialize(d, nullptr, nullptr)) d = EGL_NO_DISPLAY;
        }
        display = d;
    });
    return display;
}

// Does not own the context. makeCurrent sets it, and releaseCurrent, which the destructor calls
// when needed, clears it.
thread_local OffscreenContext* currentContext = nullptr;

}  // namespace

struct OffscreenContext::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    // When this stays EGL_NO_SURFACE, makeCurrent binds the context without any surface, which EGL
    // accepts only with the surfaceless extension.
    EGLSurface surface = EGL_NO_SURFACE;  // only without surfaceless support
};

namespace {

std::atomic<bool> failNext{false};

}  // namespace

void OffscreenContext::failNextCreate() {
    failNext = true;
}

std::unique_ptr<OffscreenContext> OffscreenContext::create(int width, int height) {
    // Reads and clears the request in one step, so exactly one create fails for it.
    if (failNext.exchange(false)) return nullptr;
    EGLDisplay display = processDisplay();
    if (display == EGL_NO_DISPLAY) return nullptr;
    // EGL keeps the bound API per thread and starts with OpenGL ES, so it is bound at each create,
    // before the context is made.
    if (!eglBindAPI(EGL_OPENGL_API)) return nullptr;
    // Decides two things: whether the config must support pbuffers, and whether one is made below.
    // Surface type 0 is spelled out because EGL's default asks for window support, which an
    // off-screen display may not offer.
    bool surfaceless =
        hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    // Colour only: no depth, stencil or multisampling is asked for.
    const EGLint configAttribs[] = {EGL_RED_SIZE,
                                    8,
                                    EGL_GREEN_SIZE,
                                    8,
                                    EGL_BLUE_SIZE,
                                    8,
                                    EGL_ALPHA_SIZE,
                                    8,
                                    EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_BIT,
                                    EGL_SURFACE_TYPE,
                                    surfaceless ? 0 : EGL_PBUFFER_BIT,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) return nullptr;
    // The widgets draw in immediate mode: compatibility profile.
    const EGLint contextAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    // A driver that refuses the profile request gets a second try with default attributes.
    if (context == EGL_NO_CONTEXT)
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) return nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    if (!surfaceless) {
        // Sizes below 1 are raised to 1.
        const EGLint pbufferAttribs[] = {EGL_WIDTH, width > 0 ? width : 1, EGL_HEIGHT,
                                         height > 0 ? height : 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
        // The context has no owner object yet, so it is destroyed by hand here.
        if (surface == EGL_NO_SURFACE) {
            eglDestroyContext(display, context);
            return nullptr;
        }
    }
    std::unique_ptr<OffscreenContext> c(new OffscreenContext);
    c->impl_ = std::make_unique<Impl>();
    c->impl_->display = display;
    c->impl_->context = context;
    c->impl_->surface = surface;
    return c;
}

OffscreenContext::~OffscreenContext() {
    if (!impl_) return;
    // Released first, or this thread's pointer would outlive the object. Only the calling thread
    // is looked at, so the context must not be current on another thread at this point.
    if (currentContext == this) releaseCurrent();
    if (impl_->surface != EGL_NO_SURFACE) eglDestroySurface(impl_->display, impl_->surface);
    eglDestroyContext(impl_->display, impl_->context);
}

bool OffscreenContext::makeCurrent() {
    if (!eglMakeCurrent(impl_->display, impl_->surface, impl_->surface, impl_->context))
        return false;
    // Set only after EGL succeeded; on failure the thread's previous entry stands.
    currentContext = this;
    return true;
}

bool OffscreenContext::isCurrent() const {
    // Both tests are needed: code that calls EGL directly can change the current context without
    // updating the pointer.
    return currentContext == this && eglGetCurrentContext() == impl_->context;
}

// Takes the display from EGL rather than from the pointer, so a context made elsewhere is released
// as well.
void OffscreenContext::releaseCurrent() {
    EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    currentContext = nullptr;
}

OffscreenContext* OffscreenContext::current() {
    OffscreenContext* c = currentContext;
    return c && c->isCurrent() ? c : nullptr;
}

bool OffscreenContext::initExtensions(std::string* error) {
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) {
        if (error) *error = "no current context";
        return false;
    }
    // Makes GLEW look up entry points even for extensions the driver does not list.
    glewExperimental = GL_TRUE;
    GLenum r = glewInit();
#ifdef GLEW_ERROR_NO_GLX_DISPLAY
    // Guarded by the #ifdef because not every GLEW release defines this code.
    if (r == GLEW_ERROR_NO_GLX_DISPLAY) r = GLEW_OK;
#endif
    if (r != GLEW_OK) {
        if (error) *error = reinterpret_cast<const char*>(glewGetErrorString(r));
        return false;
    }
    // Tests the loaded function pointers themselves, since these are what callers go through.
    if (!glGenFramebuffersEXT || !glBindFramebufferEXT || !glCheckFramebufferStatusEXT) {
        if (error) *error = "EXT_framebuffer_object is missing";
        return false;
    }
    return true;
}

namespace {

class Provider final : public Widget::GLContextProvider {
public:
    std::unique_ptr<Widget::GLContext> create(int width, int height) override {
        return OffscreenContext::create(width, height);
    }
    Widget::GLContext* current() override { return OffscreenContext::current(); }
    bool initExtensions(std::string* error) override {
        return OffscreenContext::initExtensions(error);
    }
    // GLEW on a temporary 256 x 256 context; the thread's previous context,
    // ours or not, is current again afterwards.
    bool loadExtensions() override {
        // Remembered apart from the raw EGL handles, so that restoring goes through makeCurrent
        // and the thread's pointer is set again along with EGL's state.
        OffscreenContext* ours = OffscreenContext::current();
        EGLDisplay display = eglGetCurrentDisplay();
        EGLContext context = eglGetCurrentContext();
        EGLSurface drawSurface = eglGetCurrentSurface(EGL_DRAW);
        EGLSurface readSurface = eglGetCurrentSurface(EGL_READ);
        bool ok = false;
        {
            // The inner block destroys the temporary before the old context is restored. Were a
            // foreign context restored first, the destructor would still find the temporary in the
            // thread's pointer and release the foreign one.
            std::unique_ptr<OffscreenContext> temporary = OffscreenContext::create(256, 256);
            if (temporary && temporary->makeCurrent()) ok = OffscreenContext::initExtensions();
        }
        if (ours)
            ours->makeCurrent();
        else if (context != EGL_NO_CONTEXT)
            eglMakeCurrent(display, drawSurface, readSurface, context);
        return ok;
    }
};

}  // namespace

Widget::GLContextProvider& offscreenContexts() {
    // Built at the first call, so static initialisers in other source files can already use it.
    static Provider provider;
    return provider;
}

}  // namespace Halden::Platform
