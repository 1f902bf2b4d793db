/* Watches an X display for the first top-level window to map and then for a
 * page's content to be on screen, read back from the screen itself: a row of
 * the window that is mostly one known colour. It looks after every damage
 * report on the root window (and every 50 ms besides, should a server not
 * report), so it needs no help from the program under test.
 *
 *   content_probe TIMEOUT_MS ROW_FROM ROW_TO RRGGBB TOLERANCE FRACTION
 *
 * Rows count from the window's top edge. Prints "ready" once it watches, then
 * "mapped <ns> <x> <y> <width> <height>" and "content <ns>" (CLOCK_MONOTONIC
 * nanoseconds); exits 0 when the content was seen, 1 on a timeout, 2 on an
 * error. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kFallbackMs = 50 };

struct criterion {
  int row_from, row_to;
  unsigned red, green, blue;
  int tolerance;
  double fraction;
};

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  while ((mask & 1) == 0) {
    mask >>= 1;
    pixel >>= 1;
  }
  unsigned long value = pixel & mask;
  /* Scale to 8 bits whatever the mask's width. */
  return (unsigned)(value * 255 / mask);
}

static int close_to(unsigned a, unsigned b, int tolerance) {
  int d = (int)a - (int)b;
  return d <= tolerance && d >= -tolerance;
}

/* True when one row of the band is at least `fraction` of the wanted colour. */
static int content_seen(Display* dpy, Window root, const XWindowAttributes* win, const struct criterion* c) {
  int top = win->y + c->row_from;
  int rows = c->row_to - c->row_from + 1;
  if (top < 0 || rows <= 0 || win->width <= 0) return 0;
  XImage* image = XGetImage(dpy, root, win->x, top, (unsigned)win->width, (unsigned)rows, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  int seen = 0;
  for (int y = 0; y < rows && !seen; ++y) {
    int matching = 0;
    for (int x = 0; x < win->width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      if (close_to(channel(p, image->red_mask), c->red, c->tolerance) &&
          close_to(channel(p, image->green_mask), c->green, c->tolerance) &&
          close_to(channel(p, image->blue_mask), c->blue, c->tolerance))
        ++matching;
    }
    seen = matching >= c->fraction * win->width;
  }
  XDestroyImage(image);
  return seen;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s TIMEOUT_MS ROW_FROM ROW_TO RRGGBB TOLERANCE FRACTION\n", argv[0]);
    return 2;
  }
  const long long deadline = now_ns() + atoll(argv[1]) * 1000000LL;
  struct criterion c;
  c.row_from = atoi(argv[2]);
  c.row_to = atoi(argv[3]);
  unsigned long rgb = strtoul(argv[4], NULL, 16);
  c.red = (rgb >> 16) & 0xff;
  c.green = (rgb >> 8) & 0xff;
  c.blue = rgb & 0xff;
  c.tolerance = atoi(argv[5]);
  c.fraction = atof(argv[6]);

  Display* dpy = XOpenDisplay(NULL);
  if (dpy == NULL) {
    fprintf(stderr, "content_probe: cannot open the display\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  int damage_event, damage_error;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    fprintf(stderr, "content_probe: no DAMAGE extension\n");
    return 2;
  }
  XSelectInput(dpy, root, SubstructureNotifyMask);
  Damage damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
  XSync(dpy, False);
  printf("ready\n");
  fflush(stdout);

  Window window = None;
  XWindowAttributes attrs;
  struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
  long long last_check = 0;
  int damage_reports = 0;
  while (now_ns() < deadline) {
    int damaged = 0;
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == damage_event + XDamageNotify) {
        damaged = 1;
      } else if (event.type == MapNotify && window == None && !event.xmap.override_redirect &&
                 XGetWindowAttributes(dpy, event.xmap.window, &attrs) && attrs.width >= 200 && attrs.height >= 200) {
        window = event.xmap.window;
        printf("mapped %lld %d %d %d %d\n", now_ns(), attrs.x, attrs.y, attrs.width, attrs.height);
        fflush(stdout);
      }
    }
    if (damaged) {
      XDamageSubtract(dpy, damage, None, None);
      ++damage_reports;
    }
    if (window != None && (damaged || now_ns() - last_check >= kFallbackMs * 1000000LL)) {
      last_check = now_ns();
      if (content_seen(dpy, root, &attrs, &c)) {
        printf("content %lld\n", now_ns());
        fprintf(stderr, "content_probe: %d damage reports\n", damage_reports);
        fflush(stdout);
        XDamageDestroy(dpy, damage);
        XCloseDisplay(dpy);
        return 0;
      }
    }
    XFlush(dpy);
    poll(&pfd, 1, kFallbackMs);
  }
  printf("timeout\n");
  fflush(stdout);
  XCloseDisplay(dpy);
  return 1;
}
