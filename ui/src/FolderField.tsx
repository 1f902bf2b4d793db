interface FolderFieldProps {
  label: string;
  folder: string;
  placeholder: string;
  onBrowse: () => void;
}

/** A read-only folder path with its "Browse" button. */
export function FolderField({ label, folder, placeholder, onBrowse }: FolderFieldProps) {
  return (
    <div className="control-group">
      <label>{label}</label>
      <div className="input-group">
        <input type="text" className="path-input" value={folder} readOnly placeholder={placeholder} />
        <button onClick={onBrowse}>Browse</button>
      </div>
    </div>
  );
}
