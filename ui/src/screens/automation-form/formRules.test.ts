import { describe, expect, it } from 'vitest'
import type { InputSpec } from '../../backend/records'
import {
  baseName,
  chooseButtonName,
  chooseButtonText,
  declaredInputs,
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

describe('hostile manifests', () => {
  const good = { key: 'title', type: 'text', label: 'Titel' }
  it.each<[string, unknown, InputSpec[]]>([
    ['inputs that are no list', 'abc', []],
    ['an entry that is null', [null, good], [good]],
    ['an entry that is a list or a text', [['x'], 'x', good], [good]],
    ['a key that is no text', [{ ...good, key: 7 }, good], [good]],
    ['a later entry with the same key', [good, { ...good, label: 'Zweiter' }], [good]],
    ['a label and help that are records', [{ ...good, label: { de: 'x' }, help: ['y'] }], [{ ...good, label: '' }]],
    ['a label that is a number', [{ ...good, label: 2026 }], [{ ...good, label: '2026' }]],
    ['options that are a text', [{ key: 's', type: 'select', label: 'S', options: 'abc' }], [{ key: 's', type: 'select', label: 'S' }]],
    [
      'options with null, records without value and numbers',
      [{ key: 's', type: 'select', label: 'S', options: [null, {}, { label: 'L' }, 5, 'a', { value: 'b' }] }],
      [{ key: 's', type: 'select', label: 'S', options: ['5', 'a', { value: 'b', label: 'b' }] }],
    ],
    ['a file default that is a number', [{ key: 'f', type: 'file', label: 'F', default: 42 }], [{ key: 'f', type: 'file', label: 'F' }]],
    ['a folder default that is a record', [{ key: 'f', type: 'folder', label: 'F', default: {} }], [{ key: 'f', type: 'folder', label: 'F' }]],
    ['a files default of numbers', [{ key: 'f', type: 'files', label: 'F', default: [1, 2] }], [{ key: 'f', type: 'files', label: 'F' }]],
    ['a file default of null', [{ key: 'f', type: 'file', label: 'F', default: null }], [{ key: 'f', type: 'file', label: 'F', default: null }]],
    ['a type that is no text', [{ key: 'x', type: 3, label: 'X' }], [{ key: 'x', type: '', label: 'X' }]],
    ['extensions that are not texts', [{ key: 'f', type: 'file', label: 'F', extensions: ['csv', 1, null] }], [{ key: 'f', type: 'file', label: 'F', extensions: ['csv'] }]],
  ])('%s', (_what, declared, inputs) => {
    expect(declaredInputs(declared)).toEqual(inputs)
  })

  it('keeps a text default of any other type unchanged, null included', () => {
    expect(declaredInputs([{ key: 'n', type: 'number', label: 'N', default: { odd: true } }])[0]?.default).toEqual({ odd: true })
  })

  it('names a chooser without a label by its button text alone', () => {
    expect(chooseButtonName('', 'Datei auswählen')).toBe('Datei auswählen')
    expect(chooseButtonName('Vorlage', 'Datei auswählen')).toBe('Vorlage: Datei auswählen')
  })

  it('shows only the texts of a path value', () => {
    expect(pathEntries([1, 'C:\\a.pdf', {}])).toEqual(['C:\\a.pdf'])
    expect(pathEntries(42)).toEqual([])
  })

  it.each(['constructor', 'toString', 'valueOf', 'hasOwnProperty', '__proto__'])(
    'treats the key %j as a plain key: empty until given, then held',
    (key) => {
      const inputs = [{ key, type: 'text', label: 'X' }]
      const values = initialValues(inputs)
      expect(validationErrors(inputs, values)[key]).toBe(formTexts.fillIn)
      expect(Object.keys(validationErrors(inputs, { ...values }))).toEqual([key])
      const withDefault = initialValues([{ ...inputs[0]!, default: 'da' }])
      expect(Object.keys(withDefault)).toEqual([key])
      expect(JSON.parse(JSON.stringify(withDefault))).toEqual(JSON.parse(`{"${key}": "da"}`))
      expect(validationErrors(inputs, withDefault)).toEqual({})
    },
  )
})
