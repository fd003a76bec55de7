#!/usr/bin/env python3
# Runs scripts/check-coroutines.py over small sources: each form that awaits
# in a condition is found, and the forms that await into a local first, or
# only mention co_await in a comment or a string, are not.
import os, subprocess, sys, tempfile

CHECK = os.path.join(os.path.dirname(__file__), '..', '..', 'scripts', 'check-coroutines.py')

FOUND = {
    'if': 'if (!co_await f()) co_return 1;',
    'if constexpr': 'if constexpr (co_await f()) co_return 1;',
    'while': 'while (co_await f()) {}',
    'do-while': 'do { x(); } while (co_await f());',
    'for condition': 'for (int i = 0; co_await f(i); ++i) {}',
    'switch': 'switch (co_await f()) { default: break; }',
    'nested': 'if (g(h(co_await f()))) {}',
    'if init and condition': 'if (auto a = g(); co_await f(a)) {}',
}
NOT_FOUND = {
    'a local first': 'const bool ok = co_await f(); if (!ok) co_return 1;',
    'if init-statement': 'if (bool ok = co_await f(); !ok) co_return 1;',
    'range-for': 'for (auto& x : co_await f()) {}',
    'comment': 'if (ok) {}  // not if (co_await f())',
    'string': 'if (g("if (co_await f())")) {}',
    'raw string': 'if (g(R"(while (co_await f()))")) {}',
    'identifier': 'if (my_co_await_count > 0) {}',
}

failures = 0
for cases, expected in ((FOUND, 1), (NOT_FOUND, 0)):
    for name, line in cases.items():
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, 'case.cpp'), 'w') as f:
                f.write('Awaitable<int> g() {\n  ' + line + '\n}\n')
            run = subprocess.run([sys.executable, CHECK, folder], capture_output=True, text=True)
        if run.returncode != expected or (expected and 'case.cpp:2:' not in run.stdout):
            failures += 1
            print(f'{name}: exit {run.returncode}, expected {expected}: {run.stdout.strip()}')
print(f'{len(FOUND) + len(NOT_FOUND) - failures} passed, {failures} failed')
sys.exit(1 if failures else 0)
