/* SDL's window framebuffer for emscripten, in place of SDL's own
   (src/video/emscripten/SDL_emscriptenframebuffer.c, left out by web/sdl2.cmake), for the
   page's software renderer:
   - the surface is as large as the canvas's pixels, not its CSS size: at a devicePixelRatio
     above 1 SDL's own surface filled only the canvas's top-left corner (a third of it across
     at 3x) while touches mapped onto the whole canvas;
   - an update puts only the rectangles it is given on the canvas, from an ImageData over the
     surface's own pixels in the module's memory (no copy of the frame), with their fourth
     byte made opaque first: SDL's surface format leaves it undefined and a canvas reads it as
     alpha; where the page draws off its thread (Module.SDL2.picture, a worker holding an
     OffscreenCanvas over the app's canvas: platform/web/browser_loop.cpp), the rectangles'
     pixels are copied out and handed to that worker instead.
   The surface is the window's size in pixels, the canvas's (web/sdl2.cmake has SDL wrap it
   in a surface of that size, not of the window's CSS size), and the app lays its stage on
   those pixels as it does on the GPU path. */
#include "SDL_internal.h"

#if SDL_VIDEO_DRIVER_EMSCRIPTEN

/* In SDL's own order: the driver's declarations need its window data's. */
#include "video/emscripten/SDL_emscriptenvideo.h"
#include "video/emscripten/SDL_emscriptenframebuffer.h"

int Emscripten_CreateWindowFramebuffer(_THIS, SDL_Window *window, Uint32 *format, void **pixels,
                                       int *pitch)
{
    const Uint32 surface_format = SDL_PIXELFORMAT_BGR888;
    SDL_WindowData *data = (SDL_WindowData *)window->driverdata;
    SDL_Surface *surface;
    int w = 0, h = 0;

    SDL_FreeSurface(data->surface);
    data->surface = NULL;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, surface_format);
    if (!surface) {
        return -1;
    }
    data->surface = surface;
    *format = surface_format;
    *pixels = surface->pixels;
    *pitch = surface->pitch;
    return 0;
}

int Emscripten_UpdateWindowFramebuffer(_THIS, SDL_Window *window, const SDL_Rect *rects,
                                       int numrects)
{
    SDL_WindowData *data = (SDL_WindowData *)window->driverdata;
    SDL_Surface *surface = data->surface;
    const SDL_Rect all = { 0, 0, surface ? surface->w : 0, surface ? surface->h : 0 };
    int i;

    if (!surface) {
        return SDL_SetError("Couldn't find framebuffer surface for window");
    }
    if (!rects || numrects <= 0) {
        rects = &all;
        numrects = 1;
    }
    for (i = 0; i < numrects; ++i) {
        SDL_Rect r;
        int y;
        if (!SDL_IntersectRect(&rects[i], &all, &r)) {
            continue;
        }
        for (y = r.y; y < r.y + r.h; ++y) {
            Uint32 *row = (Uint32 *)((Uint8 *)surface->pixels + (size_t)y * surface->pitch) + r.x;
            int x;
            for (x = 0; x < r.w; ++x) {
                row[x] |= 0xFF000000u;
            }
        }
        /* The ImageData is made again only when the surface or the module's memory (grown)
           has moved. */
        EM_ASM({
            var sdl = Module['SDL2'] || (Module['SDL2'] = {});
            var picture = sdl.picture;
            if (picture) {
                if (picture.width !== $1 || picture.height !== $2) {
                    picture.width = $1;
                    picture.height = $2;
                    picture.worker.postMessage({ width: $1, height: $2 });
                }
                var pixels = new Uint8ClampedArray($5 * $6 * 4);
                for (var row = 0; row < $6; ++row) {
                    var from = $0 + (($4 + row) * $1 + $3) * 4;
                    pixels.set(HEAPU8.subarray(from, from + $5 * 4), row * $5 * 4);
                }
                picture.worker.postMessage({ x: $3, y: $4, w: $5, h: $6, pixels: pixels.buffer },
                                           [pixels.buffer]);
                return;
            }
            var canvas = Module['canvas'];
            if (sdl.ctxCanvas !== canvas) {
                sdl.ctx = canvas.getContext('2d');
                sdl.ctxCanvas = canvas;
            }
            var buffer = HEAPU8.buffer;
            if (!sdl.frame || sdl.frameBuffer !== buffer || sdl.framePixels !== $0 ||
                sdl.frame.width !== $1 || sdl.frame.height !== $2) {
                sdl.frame = new ImageData(new Uint8ClampedArray(buffer, $0, $1 * $2 * 4), $1, $2);
                sdl.frameBuffer = buffer;
                sdl.framePixels = $0;
            }
            sdl.ctx.putImageData(sdl.frame, 0, 0, $3, $4, $5, $6);
        }, surface->pixels, surface->w, surface->h, r.x, r.y, r.w, r.h);
    }
    return 0;
}

void Emscripten_DestroyWindowFramebuffer(_THIS, SDL_Window *window)
{
    SDL_WindowData *data = (SDL_WindowData *)window->driverdata;

    SDL_FreeSurface(data->surface);
    data->surface = NULL;
}

#endif /* SDL_VIDEO_DRIVER_EMSCRIPTEN */
