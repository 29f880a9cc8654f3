import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { useState } from 'react'
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import type { InputSpec } from '../../backend/records'
import { openFileDialog } from '../../native/fileDialog'
import * as native from '../../native/nativeBridge'
import type { FakeNative } from '../../testing/fakeNative'
import { formTexts } from './formRules'
import { FormFields } from './FormFields'
import { useAutomationForm } from './useAutomationForm'

vi.mock('../../native/nativeBridge', async (importOriginal) =>
  (await import('../../testing/mockModules')).fakeNativeModule(importOriginal),
)
vi.mock('../../native/fileDialog', () => ({ openFileDialog: vi.fn() }))

const fakeNative = native as unknown as FakeNative
const dialog = openFileDialog as Mock

beforeEach(() => {
  fakeNative.reset()
  dialog.mockReset().mockResolvedValue(null)
})

let saveResult: Promise<void> | undefined

// A page in miniature: the form, a run button that validates, a save button for the secrets.
function Harness({ inputs, disabled = false }: { inputs: InputSpec[]; disabled?: boolean }) {
  const form = useAutomationForm('invoice-export', inputs)
  const [valid, setValid] = useState<boolean | null>(null)
  return (
    <form noValidate onSubmit={(event) => (event.preventDefault(), setValid(form.validateForm()))}>
      <FormFields inputs={inputs} form={form} disabled={disabled} />
      <button type="submit">Ausführen</button>
      <button type="button" onClick={() => (saveResult = form.saveSecretInputs(form.values))}>
        Speichern
      </button>
      <output data-testid="values">{JSON.stringify(form.values)}</output>
      <output data-testid="valid">{String(valid)}</output>
    </form>
  )
}

const values = () => JSON.parse(screen.getByTestId('values').textContent ?? '{}')
const run = () => fireEvent.click(screen.getByRole('button', { name: 'Ausführen' }))
const field = (key: string) => document.getElementById(`input-${key}`) as HTMLInputElement

describe('controls', () => {
  it('holds a number for a number field and the empty text once emptied, which a required input refuses', () => {
    render(<Harness inputs={[{ key: 'count', type: 'number', label: 'Anzahl' }]} />)
    fireEvent.change(field('count'), { target: { value: '12' } })
    expect(values()).toEqual({ count: 12 })
    fireEvent.change(field('count'), { target: { value: '' } })
    expect(values()).toEqual({ count: '' })
    run()
    expect(screen.getByText(formTexts.fillIn)).toBeTruthy()
    expect(field('count').getAttribute('aria-invalid')).toBe('true')
  })

  it('keeps an untouched checkbox out of the values and holds true or false once touched', () => {
    render(<Harness inputs={[{ key: 'all', type: 'boolean', label: 'Alle' }]} />)
    expect(values()).toEqual({})
    const box = screen.getByRole('checkbox', { name: 'Alle' })
    fireEvent.click(box)
    expect(values()).toEqual({ all: true })
    fireEvent.click(box)
    expect(values()).toEqual({ all: false })
    run()
    expect(screen.getByTestId('valid').textContent).toBe('true')
  })

  it('sets the empty text when "Bitte wählen" is chosen again', () => {
    render(<Harness inputs={[{ key: 'land', type: 'select', label: 'Land', options: ['CH', { value: 'DE', label: 'Deutschland' }] }]} />)
    const list = screen.getByRole('combobox', { name: 'Land' })
    expect([...(list as HTMLSelectElement).options].map((option) => option.text)).toEqual(['Bitte wählen', 'CH', 'Deutschland'])
    fireEvent.change(list, { target: { value: 'DE' } })
    fireEvent.change(list, { target: { value: '' } })
    expect(values()).toEqual({ land: '' })
    run()
    expect(screen.getByText(formTexts.fillIn)).toBeTruthy()
  })

  it('marks an optional input and never puts it in error', () => {
    render(<Harness inputs={[{ key: 'note', type: 'text', label: 'Notiz', required: false, help: 'Frei' }]} />)
    expect(screen.getByText('optional')).toBeTruthy()
    expect(field('note').getAttribute('aria-describedby')).toBe('input-note-help')
    run()
    expect(screen.getByTestId('valid').textContent).toBe('true')
  })

  it('clears the error of an input as soon as it changes', () => {
    render(<Harness inputs={[{ key: 'name', type: 'text', label: 'Name' }]} />)
    run()
    expect(field('name').getAttribute('aria-describedby')).toBe('input-name-error')
    fireEvent.change(field('name'), { target: { value: 'x' } })
    expect(screen.queryByText(formTexts.fillIn)).toBeNull()
  })

  it('focuses the first input in error, the choose button of a path chooser', () => {
    render(
      <Harness
        inputs={[
          { key: 'ok', type: 'text', label: 'Ok', default: 'da' },
          { key: 'folder', type: 'folder', label: 'Ablage' },
          { key: 'name', type: 'text', label: 'Name' },
        ]}
      />,
    )
    run()
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Ablage: Ordner auswählen' }))
    expect(screen.getByText(formTexts.chooseFolder)).toBeTruthy()
  })

  it('brings the first erroneous field into view with its label, not only its control', () => {
    const scrolled: Element[] = []
    Element.prototype.scrollIntoView = vi.fn(function (this: Element) {
      scrolled.push(this)
    })
    try {
      render(<Harness inputs={[{ key: 'ok', type: 'text', label: 'Ok', default: 'da' }, { key: 'name', type: 'text', label: 'Name' }]} />)
      run()
      expect(document.activeElement).toBe(field('name'))
      expect(scrolled).toHaveLength(1)
      expect(scrolled[0]!.contains(screen.getByText('Name'))).toBe(true)
      expect(scrolled[0]!.contains(field('name'))).toBe(true)
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView
    }
  })

  it('shows the error of a required input without a control and moves no focus', () => {
    render(<Harness inputs={[{ key: 'odd', type: 'colour', label: 'Farbe' }]} />)
    const before = document.activeElement
    run()
    expect(screen.getByText(formTexts.fillIn)).toBeTruthy()
    expect(document.activeElement).toBe(before)
  })

  it('disables every control while the page is busy', () => {
    render(<Harness disabled inputs={[{ key: 'a', type: 'text', label: 'A' }, { key: 'f', type: 'files', label: 'F', default: ['C:\\x.pdf'] }]} />)
    expect(field('a').disabled).toBe(true)
    expect(screen.getByRole('button', { name: 'x.pdf entfernen' })).toHaveProperty('disabled', true)
    expect(screen.getByRole('button', { name: 'F: Weitere hinzufügen' })).toHaveProperty('disabled', true)
  })
})

describe('path chooser', () => {
  const files: InputSpec = { key: 'docs', type: 'files', label: 'Belege', extensions: ['pdf'] }

  it('adds only new files, and offers "Dateien auswählen" again once the last is removed', async () => {
    dialog.mockResolvedValue(['C:\\a.pdf', 'C:\\b.pdf'])
    render(<Harness inputs={[files]} />)
    fireEvent.click(screen.getByRole('button', { name: 'Belege: Dateien auswählen' }))
    await waitFor(() => expect(values()).toEqual({ docs: ['C:\\a.pdf', 'C:\\b.pdf'] }))
    expect(dialog).toHaveBeenCalledWith({ directory: false, multiple: true, filters: [{ name: 'Belege', extensions: ['pdf'] }] })
    fireEvent.click(screen.getByRole('button', { name: 'Belege: Weitere hinzufügen' }))
    await act(async () => {})
    expect(values()).toEqual({ docs: ['C:\\a.pdf', 'C:\\b.pdf'] })
    dialog.mockResolvedValue(['C:\\c.pdf'])
    fireEvent.click(screen.getByRole('button', { name: 'Belege: Weitere hinzufügen' }))
    await waitFor(() => expect(values().docs).toEqual(['C:\\a.pdf', 'C:\\b.pdf', 'C:\\c.pdf']))
    for (const name of ['a.pdf', 'b.pdf', 'c.pdf']) fireEvent.click(screen.getByRole('button', { name: `${name} entfernen` }))
    expect(values()).toEqual({ docs: [] })
    expect(screen.getByRole('button', { name: 'Belege: Dateien auswählen' })).toBeTruthy()
    run()
    expect(screen.getByText(formTexts.chooseFile)).toBeTruthy()
  })

  it('shows a drive root with an empty name and its full path', () => {
    render(<Harness inputs={[{ key: 'dir', type: 'folder', label: 'Ablage', default: 'D:\\' }]} />)
    const path = screen.getByTitle('D:\\')
    expect(path.previousElementSibling?.textContent).toBe('')
    expect(screen.queryByRole('button', { name: /Ordner auswählen/ })).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'entfernen' }))
    expect(values()).toEqual({ dir: null })
  })

  it('changes nothing when the dialog fails or is cancelled', async () => {
    dialog.mockRejectedValueOnce('refused').mockResolvedValueOnce(null)
    render(<Harness inputs={[{ key: 'one', type: 'file', label: 'Datei' }]} />)
    fireEvent.click(screen.getByRole('button', { name: 'Datei: Datei auswählen' }))
    fireEvent.click(screen.getByRole('button', { name: 'Datei: Datei auswählen' }))
    await act(async () => {})
    expect(dialog).toHaveBeenCalledTimes(2)
    expect(values()).toEqual({})
  })
})

describe('secret inputs', () => {
  const secret = (key: string, more: Partial<InputSpec> = {}): InputSpec => ({ key, type: 'secret', label: key, ...more })

  it('fills stored secrets into empty inputs only', async () => {
    fakeNative.getSecret.mockImplementation(async (key: string) => `stored ${key}`)
    render(<Harness inputs={[secret('a'), secret('b', { default: 'given' }), secret('c', { default: null })]} />)
    await waitFor(() => expect(values()).toEqual({ a: 'stored input.invoice-export.a', b: 'given', c: 'stored input.invoice-export.c' }))
    expect(field('a').type).toBe('password')
  })

  it('keeps what the user typed before the store answered, and ignores empty answers and failures', async () => {
    let answer!: (value: string) => void
    fakeNative.getSecret.mockImplementation((key: string) => {
      if (key.endsWith('.a')) return new Promise((resolve) => (answer = resolve))
      if (key.endsWith('.b')) return Promise.resolve('')
      return Promise.reject('Der Schlüssel ist ungültig.')
    })
    render(<Harness inputs={[secret('a'), secret('b'), secret('c')]} />)
    fireEvent.change(field('a'), { target: { value: 'typed' } })
    await act(async () => answer('stored'))
    expect(values()).toEqual({ a: 'typed' })
  })

  it('drops an answer that arrives after the page closed', async () => {
    let answer!: (value: string) => void
    fakeNative.getSecret.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const { unmount } = render(<Harness inputs={[secret('a')]} />)
    unmount()
    await act(async () => answer('stored'))
    expect(fakeNative.getSecret).toHaveBeenCalled()
  })

  it('saves the non-empty secret texts one after the other and stops at the first failure', async () => {
    const order: string[] = []
    fakeNative.setSecret.mockImplementation(async (key: string) => {
      order.push(`start ${key}`)
      await Promise.resolve()
      order.push(`end ${key}`)
      if (key.endsWith('.c')) throw 'Der Schlüsselbund ist nicht erreichbar.'
    })
    render(<Harness inputs={[secret('a', { default: 'eins' }), secret('b', { default: '' }), secret('n', { default: 5 }), secret('c', { default: 'drei' }), secret('d', { default: 'vier' })]} />)
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }))
    await expect(saveResult).rejects.toBe('Der Schlüsselbund ist nicht erreichbar.')
    expect(order).toEqual(['start input.invoice-export.a', 'end input.invoice-export.a', 'start input.invoice-export.c', 'end input.invoice-export.c'])
    expect(fakeNative.deleteSecret).not.toHaveBeenCalled()
  })
})
