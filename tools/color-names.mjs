// Prints the named colours of the pinned color-name package, one "name r g b" a line,
// for the native tests to compare with the engine's named-colour table.
import colors from 'color-name';

for (const [name, [r, g, b]] of Object.entries(colors)) process.stdout.write(`${name} ${r} ${g} ${b}\n`);
