/* Drops data on a window as another program's drag would, over the X drag-and-
 * drop protocol (XDND 5): enter, one position at the given root coordinates,
 * the drop whatever the target answered, then the data to whoever asks for it
 * until the target says it has finished. Prints what the target answered:
 *   status accept=0|1 action=NAME
 *   request TARGET
 *   finished accepted=0|1
 * Usage: xdnd_drop WINDOW X Y MIME-TYPE DATA   (exit 0 when finished, 2 when the
 * target did not finish within 30 seconds, 1 on a usage or display error) */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static Display* dpy;
static Window source;
static Atom a_aware, a_enter, a_position, a_status, a_drop, a_finished, a_selection, a_copy, a_type;

static void send_message(Window target, Atom type, long l1, long l2, long l3, long l4) {
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.display = dpy;
  ev.xclient.window = target;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)source;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(dpy, target, False, NoEventMask, &ev);
  XFlush(dpy);
}

static void answer_request(const XSelectionRequestEvent* req, const char* data) {
  XEvent reply;
  memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = dpy;
  reply.xselection.requestor = req->requestor;
  reply.xselection.selection = req->selection;
  reply.xselection.target = req->target;
  reply.xselection.time = req->time;
  reply.xselection.property = None;
  char* name = XGetAtomName(dpy, req->target);
  printf("request %s\n", name ? name : "?");
  fflush(stdout);
  if (name) XFree(name);
  if (req->selection == a_selection && req->target == a_type && req->property != None) {
    XChangeProperty(dpy, req->requestor, req->property, req->target, 8, PropModeReplace,
                    (const unsigned char*)data, (int)strlen(data));
    reply.xselection.property = req->property;
  }
  XSendEvent(dpy, req->requestor, False, NoEventMask, &reply);
  XFlush(dpy);
}

/* Waits for the next event, at most until the deadline; 0 when none came. */
static int next_event(XEvent* ev, time_t deadline) {
  while (!XPending(dpy)) {
    const time_t now = time(NULL);
    if (now >= deadline) return 0;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(dpy), &fds);
    struct timeval tv = {deadline - now, 0};
    select(ConnectionNumber(dpy) + 1, &fds, NULL, NULL, &tv);
  }
  XNextEvent(dpy, ev);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s WINDOW X Y MIME-TYPE DATA\n", argv[0]);
    return 1;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const Window target = (Window)strtoul(argv[1], NULL, 0);
  const long x = strtol(argv[2], NULL, 10), y = strtol(argv[3], NULL, 10);
  const char* data = argv[5];
  a_aware = XInternAtom(dpy, "XdndAware", False);
  a_enter = XInternAtom(dpy, "XdndEnter", False);
  a_position = XInternAtom(dpy, "XdndPosition", False);
  a_status = XInternAtom(dpy, "XdndStatus", False);
  a_drop = XInternAtom(dpy, "XdndDrop", False);
  a_finished = XInternAtom(dpy, "XdndFinished", False);
  a_selection = XInternAtom(dpy, "XdndSelection", False);
  a_copy = XInternAtom(dpy, "XdndActionCopy", False);
  a_type = XInternAtom(dpy, argv[4], False);

  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* prop = NULL;
  if (XGetWindowProperty(dpy, target, a_aware, 0, 1, False, AnyPropertyType, &actual, &format, &count, &after,
                         &prop) != Success || actual == None) {
    fprintf(stderr, "window 0x%lx takes no drops (no XdndAware)\n", (unsigned long)target);
    return 1;
  }
  XFree(prop);

  source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, a_selection, source, CurrentTime);
  if (XGetSelectionOwner(dpy, a_selection) != source) {
    fprintf(stderr, "cannot own XdndSelection\n");
    return 1;
  }

  send_message(target, a_enter, 5L << 24, (long)a_type, None, None);
  send_message(target, a_position, 0, (x << 16) | (y & 0xffff), CurrentTime, (long)a_copy);

  const time_t deadline = time(NULL) + 30;
  int dropped = 0;
  XEvent ev;
  while (next_event(&ev, deadline)) {
    if (ev.type == SelectionRequest) {
      answer_request(&ev.xselectionrequest, data);
    } else if (ev.type == ClientMessage && ev.xclient.message_type == a_status && !dropped) {
      char* action = ev.xclient.data.l[4] ? XGetAtomName(dpy, (Atom)ev.xclient.data.l[4]) : NULL;
      printf("status accept=%ld action=%s\n", ev.xclient.data.l[1] & 1, action ? action : "none");
      fflush(stdout);
      if (action) XFree(action);
      /* A user lets go here; the drop is sent even when it was refused. */
      send_message(target, a_drop, 0, CurrentTime, 0, 0);
      dropped = 1;
    } else if (ev.type == ClientMessage && ev.xclient.message_type == a_finished) {
      printf("finished accepted=%ld\n", ev.xclient.data.l[1] & 1);
      fflush(stdout);
      XCloseDisplay(dpy);
      return 0;
    }
  }
  printf("timeout dropped=%d\n", dropped);
  XCloseDisplay(dpy);
  return 2;
}
