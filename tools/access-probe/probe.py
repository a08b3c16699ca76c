# Finds the program over AT-SPI, prints its views' accessible objects, gives
# the tuning view the focus and prints its value as the readings come in.
import sys
import time

import pyatspi

seconds = float(sys.argv[1])


def find(node, name, depth=0):
    if depth > 12 or node is None:
        return None
    try:
        if (node.name == name or node.name.startswith(name + " ")) and node.getRoleName() != "label":
            return node
        for child in node:
            found = find(child, name, depth + 1)
            if found:
                return found
    except Exception:
        return None
    return None


def describe(node):
    try:
        return describe_now(node)
    except Exception as error:  # the program busy or gone
        return f"no answer ({error.__class__.__name__})"


def describe_now(node):
    value = ""
    try:
        v = node.queryValue()
        value = f" value {v.currentValue:g} in [{v.minimumValue:g}, {v.maximumValue:g}]"
    except NotImplementedError:
        pass
    text = ""
    try:
        t = node.queryText()
        text = f" text '{t.getText(0, -1)}'"
    except NotImplementedError:
        pass
    return f"{node.getRoleName()} '{node.name}'{text}: '{node.description}'{value}"


desktop = pyatspi.Registry.getDesktop(0)
app = None
for _ in range(20):
    app = next((a for a in desktop if a and a.name and a.name.lower().startswith("tonwick")), None)
    if app:
        break
    time.sleep(0.5)
if not app:
    print("probe: the program is not on the accessibility bus")
    sys.exit(1)
views = {name: find(app, name) for name in ("Tuning", "Spectrum", "History")}
for name, node in views.items():
    print(f"{name}: {describe(node) if node else 'not found'}")
start = find(app, "Start")
if start:
    start.queryAction().doAction(0)
tuning = views["Tuning"]
if tuning:
    tuning.queryComponent().grabFocus()
end = time.time() + seconds
while time.time() < end:
    time.sleep(1.0)
    if tuning:
        print(time.strftime("%S"), describe(tuning))
for name, node in views.items():
    if node:
        print(f"{name}: {describe(node)}")
