// The picture of the page's software renderer, put on the screen off the page's thread: the
// page hands this worker the canvas over the app's (an OffscreenCanvas) and then, each frame,
// the rectangles it drew again, whose pixels it copied out of the module's memory. A page
// whose own thread neither asks for animation frames nor changes a canvas has its touches
// handed to it as they come; one that does gets them only when the browser's next frame
// begins (7 to 20 ms after their time stamp in Chromium, where 1.5 is the floor).
//
// From the page:
//   {canvas}                          the OffscreenCanvas to draw on
//   {width, height}                   the app's surface has this size in pixels now
//   {x, y, w, h, pixels}              a rectangle drawn again: w x h RGBA pixels at x, y
'use strict';

let context = null;

onmessage = (e) => {
  const m = e.data;
  if (m.canvas) {
    context = m.canvas.getContext('2d', { alpha: false });
    return;
  }
  if (!context) return;
  if (m.width !== undefined) {
    if (context.canvas.width !== m.width) context.canvas.width = m.width;
    if (context.canvas.height !== m.height) context.canvas.height = m.height;
    return;
  }
  context.putImageData(new ImageData(new Uint8ClampedArray(m.pixels), m.w, m.h), m.x, m.y);
};
