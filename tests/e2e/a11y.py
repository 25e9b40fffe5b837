"""Reading the program's window through AT-SPI, as a screen reader does."""
import pyatspi

from desktop import wait_until


def application(pid, timeout=120.0):
    def look():
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            app = desk.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        return None
    return wait_until(look, timeout)


def walk(acc):
    """The window's accessibles, without a list's lines: those are hundreds of
    bus calls on a busy machine, which the program answers on its one thread
    and a screen reader then waits behind. Lines are read through the list."""
    yield acc
    try:
        if acc.getRoleName() == "list":
            return
        n = acc.childCount
    except Exception:
        return
    for i in range(n):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(app, role, name=None):
    for acc in walk(app):
        if acc.getRoleName() == role and (name is None or acc.name == name):
            return acc
    return None


def find_all(app, role):
    return [acc for acc in walk(app) if acc.getRoleName() == role]


def text_of(acc):
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return acc.name


def the_list(app):
    return find(app, "list", "Process executable name")


def list_lines(app):
    """Every line's text; one bus call a line, so only for short lists."""
    lst = the_list(app)
    return [lst.getChildAtIndex(i).name for i in range(lst.childCount)] if lst else []


def indices_of(app, name):
    """The lines showing name, newest (last) first. New processes come last in
    the list, so on a busy machine this finds them without reading it all."""
    lst = the_list(app)
    found = []
    for i in range(lst.childCount - 1, -1, -1):
        if lst.getChildAtIndex(i).name == name:
            found.append(i)
    return found


def last_index_of(app, name):
    lst = the_list(app)
    for i in range(lst.childCount - 1, -1, -1):
        if lst.getChildAtIndex(i).name == name:
            return i
    return None


def line_centre(app, index):
    """The screen point at the middle of a line, scrolled into view by the list."""
    item = the_list(app).getChildAtIndex(index)
    ext = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return ext.x + min(ext.width, 60) // 2, ext.y + ext.height // 2


def line_count(app):
    return the_list(app).childCount


def selected_between(app, first, last):
    """The index of the selected line among lines first to last, or None: one
    bus call a line, so for a short stretch of a long list."""
    lst = the_list(app)
    for i in range(last, max(first, 0) - 1, -1):
        if _selected(lst, i):
            return i
    return None


def is_selected(app, index):
    return _selected(the_list(app), index)


def _selected(lst, index):
    item = lst.getChildAtIndex(index)
    return item is not None and item.getState().contains(pyatspi.STATE_SELECTED)


def lines_a_page(app, index):
    """How many lines the list shows at once, measured from line index (in
    view) and the list's own height: about what one Page Up moves."""
    lst = the_list(app)
    line = lst.getChildAtIndex(index).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    whole = lst.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return max(1, whole.height // max(1, line.height))


def value_label(app, caption):
    """The text of the value shown beside a caption of the details panel: the
    label that the caption labels."""
    for acc in find_all(app, "label"):
        if acc.name != caption:
            continue
        for relation in acc.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR:
                return relation.getTarget(0).name
    return None


def is_focused(acc):
    return acc.getState().contains(pyatspi.STATE_FOCUSED)


def focused(app):
    """The control that has the keyboard focus, or None."""
    for acc in walk(app):
        if acc.getRoleName() in ("list", "combo box", "push button") and is_focused(acc):
            return acc
    return None
