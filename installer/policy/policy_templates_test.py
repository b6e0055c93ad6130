#!/usr/bin/env python3
"""The Group Policy templates name exactly the values Drovik.dll reads (handler/policy.h):
the same key, the same value names with the types the code takes, the Mode values the code
knows; and every string and presentation they refer to is in the en-US ADML."""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

root = Path(__file__).resolve().parents[2]
here = Path(__file__).resolve().parent
NS = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}
failures = []


def check(what, expected, actual):
    if expected != actual:
        failures.append(f"{what}: expected {expected!r}, got {actual!r}")


# What the code reads, from its one home.
header = (root / "handler/policy.h").read_text()
def constant(name, kind):
    pattern = {"text": rf'{name}\[\]\s*=\s*L"((?:[^"\\]|\\.)*)"', "number": rf"{name}\s*=\s*(\d+)"}[kind]
    match = re.search(pattern, header)
    if not match:
        sys.exit(f"policy.h: no {name}")
    return match.group(1).replace("\\\\", "\\") if kind == "text" else int(match.group(1))


code_key = constant("kszPolicyKey", "text")
code_values = {constant("kszModeValue", "text"): "REG_DWORD", constant("kszTrustedFoldersValue", "text"): "REG_MULTI_SZ"}
code_modes = {constant("kModeEnforce", "number"), constant("kModeAudit", "number")}

admx = ET.parse(here / "Drovik.admx").getroot()
adml = ET.parse(here / "en-US/Drovik.adml").getroot()

named = {}
for policy in admx.iterfind(".//p:policies/p:policy", NS):
    check(f"policy {policy.get('name')}: class", "Machine", policy.get("class"))
    check(f"policy {policy.get('name')}: key", code_key, policy.get("key"))
    check(f"policy {policy.get('name')}: category", "Drovik", policy.find("p:parentCategory", NS).get("ref"))
    if policy.get("valueName") is not None:
        failures.append(f"policy {policy.get('name')}: a valueName of its own, which the code does not read")
    for element in policy.find("p:elements", NS):
        kind = element.tag.split("}")[1]
        check(f"policy {policy.get('name')}: element's key", None, element.get("key"))
        named[element.get("valueName")] = {"enum": "REG_DWORD", "multiText": "REG_MULTI_SZ"}.get(kind, kind)
        if kind == "enum":
            values = {int(item.find("p:value/p:decimal", NS).get("value")) for item in element.iterfind("p:item", NS)}
            check("Mode's choices", code_modes, values)
check("the values the templates write, and their types", code_values, named)

# Every $(string.X) and $(presentation.X) of the ADMX is in the ADML, and the category sits
# at the root (Computer Configuration > Administrative Templates > Drovik).
strings = {s.get("id") for s in adml.iterfind(".//p:stringTable/p:string", NS)}
presentations = {p.get("id") for p in adml.iterfind(".//p:presentationTable/p:presentation", NS)}
text = (here / "Drovik.admx").read_text()
for ref in re.findall(r"\$\(string\.([A-Za-z0-9_]+)\)", text):
    if ref not in strings:
        failures.append(f"string {ref} is not in the ADML")
for ref in re.findall(r"\$\(presentation\.([A-Za-z0-9_]+)\)", text):
    if ref not in presentations:
        failures.append(f"presentation {ref} is not in the ADML")
category = admx.find(".//p:categories/p:category", NS)
check("the category", ("Drovik", None), (category.get("name"), category.find("p:parentCategory", NS)))

for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
