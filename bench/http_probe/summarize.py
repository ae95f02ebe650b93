#!/usr/bin/env python3
"""Prints the probe results side by side as Markdown tables.

    summarize.py mhd.json civetweb.json
"""
import json
import sys


def verdict(ours, got):
    if got == ours:
        return "same"
    if len(got) >= 2 and ours and ours[0] >= 400 and ours[0] != 404:
        return "ACCEPTED"  # a request the listener refuses was answered, and what followed too
    return "differs"


def main():
    runs = [json.load(open(p)) for p in sys.argv[1:]]
    names = [r["server"] for r in runs]
    print("| case | listener | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    counts = {n: {"same": 0, "ACCEPTED": 0, "differs": 0} for n in names}
    for i, row in enumerate(runs[0]["framing"]):
        cells = []
        for r in runs:
            got = r["framing"][i]
            v = verdict(got["ours"], got["statuses"])
            counts[r["server"]][v] += 1
            shown = ",".join(map(str, got["statuses"])) or "none"
            if not got["closed"] and len(got["statuses"]) < 2:
                shown += " (left open)"
            if got["smuggled_reached"]:
                shown += " SMUGGLED"
            cells.append(shown if v == "same" else f"**{shown}**")
        print(f"| {row['name']} | {','.join(map(str, row['ours']))} | " + " | ".join(cells) + " |")
    print()
    for n in names:
        print(f"{n}: {counts[n]}")
    for r in runs:
        print(f"\n## {r['server']}")
        for key in ("limits", "hooks", "cap", "after"):
            print(key, json.dumps(r.get(key), indent=1))
        slow = dict(r.get("slow", {}))
        print("slow", json.dumps(slow, indent=1))


if __name__ == "__main__":
    main()
