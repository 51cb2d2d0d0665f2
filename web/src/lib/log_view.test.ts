import { describe, expect, it } from 'vitest';
import { filtered, levelClass, lineText, withEntryLevels } from './log_view';

const lines = [
  { level: 'Info', source: 'BepInEx', text: 'Loading [Camera 1.0]' },
  { level: 'Error', source: 'Camera', text: 'Boom' },
  { level: null, source: null, text: '  at Camera.Awake ()' },
  { level: 'Warning', source: 'Speech', text: 'Slow' },
  { level: 'Debug', source: 'Chainloader', text: 'Detail' },
];

describe('the log view', () => {
  it('keeps continuation lines with their entry when filtering problems', () => {
    const shown = withEntryLevels(lines);
    expect(filtered(shown, 'problems').map((line) => line.text)).toEqual(['Boom', '  at Camera.Awake ()', 'Slow']);
    expect(filtered(shown, 'everything')).toHaveLength(5);
    expect(shown.map((line) => levelClass(line.entryLevel)))
      .toEqual(['log-info', 'log-error', 'log-error', 'log-warning', 'log-debug']);
  });

  it('writes a line as BepInEx does', () => {
    expect(lineText(lines[1])).toBe('[Error  :     Camera] Boom');
    expect(lineText(lines[2])).toBe('  at Camera.Awake ()');
  });
});
