import { describe, expect, it } from 'vitest';
import { meetsRequirement } from './requirement';

describe('meetsRequirement', () => {
  it.each([
    ['>=0.1.0', '0.1.0', true], ['>=0.2', '0.1.9', false], ['>0.1', '0.1.9', false], ['>0.1', '0.2.0', true],
    ['<0.2.0', '0.1.9', true], ['<=0.1', '0.1.7', true], ['<=0.1', '0.2.0', false],
    ['=0.1', '0.1.4', true], ['=0.1.3', '0.1.4', false],
    ['^0.1.2', '0.1.9', true], ['^0.1.2', '0.2.0', false], ['0.1', '0.1.5', true], ['^1.2', '1.9.0', true],
    ['^0.0.3', '0.0.4', false], ['^1', '2.0.0', false],
    ['~0.1.2', '0.1.3', true], ['~0.1.2', '0.2.0', false], ['~1', '1.5.0', true],
    ['0.1.*', '0.1.7', true], ['0.*', '1.0.0', false], ['*', '9.9.9', true],
    ['>=0.1.0, <0.2.0', '0.1.5', true], ['>=0.1.0, <0.2.0', '0.2.0', false],
    ['^0.3 || ^0.1', '0.1.2', true], ['^0.3 || ^0.4', '0.1.2', false],
  ] as const)('%s with %s', (requirement, version, met) => {
    expect(meetsRequirement(requirement, version)).toBe(met);
  });

  it('judges nothing it cannot read', () => {
    expect(meetsRequirement('>=banana', '0.1.0')).toBeNull();
    expect(meetsRequirement('', '0.1.0')).toBeNull();
    expect(meetsRequirement('>=0.1.0', '0.1.0-dev')).toBeNull();
  });
});
