import { Spinner } from '../../components/Spinner'
import { logoAddress } from '../../components/logo'

/** Stands where the session gate will go: the logo, the product name and a waiting indicator. */
export function StartPlaceholder() {
  return (
    <main data-slot="start-placeholder" className="flex h-full flex-col items-center justify-center gap-6 p-6">
      <img src={logoAddress} alt="" width={48} height={48} className="rounded-brand bg-white p-[6px]" />
      <h1 className="font-display text-3xl font-medium text-fg-strong">Larkspire</h1>
      <Spinner size={24} className="text-fg-muted" />
    </main>
  )
}
