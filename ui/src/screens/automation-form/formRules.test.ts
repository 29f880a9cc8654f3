import { describe, expect, it } from 'vitest'
import type { InputSpec } from '../../backend/records'
import {
  baseName,
  chooseButtonText,
  describedBy,
  fileDialogOptions,
  formTexts,
  initialValues,
  inputSecretKey,
  isEmptyValue,
  numberFieldValue,
  pathEntries,
  selectChoices,
  showsChooseButton,
  validationErrors,
  valueWithChosen,
  valueWithoutPath,
} from './formRules'

const spec = (type: string, more: Partial<InputSpec> = {}): InputSpec => ({ key: 'k', type, label: 'Belege', ...more })

describe('values', () => {
  it.each([
    [undefined, true],
    [null, true],
    ['', true],
    [[], true],
    [false, false],
    [0, false],
    ['  ', false],
    [['a'], false],
    [{}, false],
  ])('isEmptyValue(%j) is %s', (value, empty) => {
    expect(isEmptyValue(value)).toBe(empty)
  })

  it.each([
    ['C:\\Users\\anna\\beleg.pdf', 'beleg.pdf'],
    ['/home/anna/beleg.pdf', 'beleg.pdf'],
    ['C:\\Daten/2026\\maerz.csv', 'maerz.csv'],
    ['beleg.pdf', 'beleg.pdf'],
    ['D:\\', ''],
    ['/tmp/', ''],
  ])('baseName(%j) is %j', (path, name) => {
    expect(baseName(path)).toBe(name)
  })

  it('names the secret of an input after the automation and the input', () => {
    expect(inputSecretKey('invoice-export', 'api_token')).toBe('input.invoice-export.api_token')
  })

  it.each([
    ['12', 12],
    ['-0.5', -0.5],
    ['', ''],
  ])('a number field showing %j holds %j', (text, value) => {
    expect(numberFieldValue(text)).toBe(value)
  })

  it('starts with an entry for every declared default, null included, and none for the others', () => {
    const values = initialValues([
      spec('text', { key: 'a', default: 'x' }),
      spec('text', { key: 'b', default: null }),
      spec('boolean', { key: 'c' }),
    ])
    expect(values).toEqual({ a: 'x', b: null })
    expect(Object.hasOwn(values, 'c')).toBe(false)
  })

  it('reads options as texts or value and label pairs', () => {
    expect(selectChoices(['ch', { value: 'de', label: 'Deutschland' }])).toEqual([
      { value: 'ch', label: 'ch' },
      { value: 'de', label: 'Deutschland' },
    ])
    expect(selectChoices(undefined)).toEqual([])
  })

  it.each([
    [{}, undefined, undefined],
    [{ help: 'Hilfe' }, undefined, 'input-k-help'],
    [{}, 'Fehler', 'input-k-error'],
    [{ help: 'Hilfe' }, 'Fehler', 'input-k-help input-k-error'],
  ])('a control with %j and error %j is described by %j', (more, error, ids) => {
    expect(describedBy(spec('text', more), error)).toBe(ids)
  })
})

describe('validation', () => {
  it.each<[string, InputSpec, unknown, string | undefined]>([
    ['an untouched required text', spec('text'), undefined, formTexts.fillIn],
    ['a required text with a null default', spec('text', { default: null }), null, formTexts.fillIn],
    ['a required text of blanks', spec('text'), '   ', undefined],
    ['an emptied number field', spec('number'), '', formTexts.fillIn],
    ['the number 0', spec('number'), 0, undefined],
    ['"Bitte wählen" chosen again', spec('select'), '', formTexts.fillIn],
    ['an empty files list', spec('files'), [], formTexts.chooseFile],
    ['no file', spec('file'), null, formTexts.chooseFile],
    ['no folder', spec('folder'), null, formTexts.chooseFolder],
    ['a type without a control', spec('colour'), undefined, formTexts.fillIn],
    ['an optional empty input', spec('text', { required: false }), undefined, undefined],
    ['a required flag that is not false', spec('text', { required: 'no' }), undefined, formTexts.fillIn],
    ['an untouched checkbox', spec('boolean'), undefined, undefined],
  ])('%s', (_what, input, value, error) => {
    const values = value === undefined ? {} : { k: value }
    expect(validationErrors([input], values).k).toBe(error)
  })

  it('finds exactly the current errors, in manifest order', () => {
    const inputs = [spec('text', { key: 'b' }), spec('folder', { key: 'a' }), spec('text', { key: 'c' })]
    expect(Object.keys(validationErrors(inputs, { c: 'da' }))).toEqual(['b', 'a'])
  })
})

describe('path chooser', () => {
  it.each([
    [null, []],
    ['', []],
    ['C:\\a.pdf', ['C:\\a.pdf']],
    [['C:\\a.pdf', 'C:\\b.pdf'], ['C:\\a.pdf', 'C:\\b.pdf']],
  ])('shows %j as the entries %j', (value, entries) => {
    expect(pathEntries(value)).toEqual(entries)
  })

  it('appends newly chosen files after the existing ones and drops repeats', () => {
    expect(valueWithChosen('files', ['a', 'b'], ['b', 'a'])).toEqual(['a', 'b'])
    expect(valueWithChosen('files', ['a', 'b'], ['c', 'c'])).toEqual(['a', 'b', 'c'])
    expect(valueWithChosen('files', undefined, ['a'])).toEqual(['a'])
  })

  it('replaces one file or folder and keeps the value on a cancelled dialog', () => {
    expect(valueWithChosen('file', 'a', 'b')).toBe('b')
    expect(valueWithChosen('folder', 'a', null)).toBe('a')
    expect(valueWithChosen('files', ['a'], null)).toEqual(['a'])
  })

  it('removes every entry equal to the path, or clears a single path', () => {
    expect(valueWithoutPath('files', ['a', 'b'], 'a')).toEqual(['b'])
    expect(valueWithoutPath('files', ['a'], 'a')).toEqual([])
    expect(valueWithoutPath('file', 'a', 'a')).toBeNull()
    expect(valueWithoutPath('folder', 'a', 'a')).toBeNull()
  })

  it.each<[Parameters<typeof fileDialogOptions>[0], Partial<InputSpec>, object]>([
    ['folder', { extensions: ['pdf'] }, { directory: true, multiple: false }],
    ['file', { extensions: [] }, { directory: false, multiple: false }],
    ['file', {}, { directory: false, multiple: false }],
    ['file', { extensions: ['pdf', 'PNG'] }, { directory: false, multiple: false, filters: [{ name: 'Belege', extensions: ['pdf', 'PNG'] }] }],
    ['files', { extensions: ['csv'] }, { directory: false, multiple: true, filters: [{ name: 'Belege', extensions: ['csv'] }] }],
  ])('a %s chooser with %j opens the dialog with %j', (type, more, options) => {
    expect(fileDialogOptions(type, spec(type, more))).toEqual(options)
  })

  it.each<[Parameters<typeof chooseButtonText>[0], number, string, boolean]>([
    ['folder', 0, 'Ordner auswählen', true],
    ['folder', 1, 'Ordner auswählen', false],
    ['file', 0, 'Datei auswählen', true],
    ['file', 1, 'Datei auswählen', false],
    ['files', 0, 'Dateien auswählen', true],
    ['files', 2, 'Weitere hinzufügen', true],
  ])('a %s chooser with %d entries offers %j: %s', (type, count, text, shown) => {
    expect(chooseButtonText(type, count)).toBe(text)
    expect(showsChooseButton(type, count)).toBe(shown)
  })
})
